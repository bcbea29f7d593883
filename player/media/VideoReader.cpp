#include "player/media/VideoReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace vadaz {

namespace {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

bool IsPattern(const std::string& path) { return path.find('%') != std::string::npos; }

}  // namespace

VideoReader::~VideoReader() { Close(); }

void VideoReader::Close() {
    sws_freeContext(scaler);
    scaler = nullptr;
    av_frame_free(&current);
    av_frame_free(&pending);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    streamIndex = -1;
    width = height = 0;
    frameRate = 0.0;
    frameCount = 0;
    still = hasAlpha = flushing = ended = haveCurrent = havePending = currentUsed = false;
    decoded = 0;
}

bool VideoReader::Open(const std::string& path, std::string& error) {
    Close();
    av_log_set_level(AV_LOG_QUIET);  // our one line says what went wrong
    struct stat status = {};
    if (!IsPattern(path) && stat(path.c_str(), &status) != 0) {
        error = "input not found: " + path;
        return false;
    }
    if (!IsPattern(path) && S_ISDIR(status.st_mode)) {
        error = "input is a folder, not a video or picture: " + path;
        return false;
    }
    int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        error = "cannot read " + path + " as video or picture (" + AvError(result) + ")";
        return false;
    }
    auto fail = [&](const std::string& why) {
        error = "cannot read " + path + " as video or picture (" + why + ")";
        Close();
        return false;
    };
    if ((result = avformat_find_stream_info(format, nullptr)) < 0) return fail(AvError(result));
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) return fail("no video stream");
    AVStream* stream = format->streams[streamIndex];
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) return fail("out of memory");
    if ((result = avcodec_parameters_to_context(codec, stream->codecpar)) < 0) return fail(AvError(result));
    if ((result = avcodec_open2(codec, decoder, nullptr)) < 0) return fail(AvError(result));
    packet = av_packet_alloc();
    current = av_frame_alloc();
    pending = av_frame_alloc();
    if (packet == nullptr || current == nullptr || pending == nullptr) return fail("out of memory");

    startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0.0;
    const char* demuxer = format->iformat != nullptr ? format->iformat->name : "";
    // A single picture: the image demuxers, given a plain file name.
    still = !IsPattern(path) && (std::strstr(demuxer, "_pipe") != nullptr || std::strcmp(demuxer, "image2") == 0);
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    frameRate = still || rate.num <= 0 || rate.den <= 0 ? 0.0 : av_q2d(rate);
    if (still) {
        frameCount = 1;
    } else if (stream->nb_frames > 0) {
        frameCount = static_cast<int>(stream->nb_frames);
    } else if (stream->duration != AV_NOPTS_VALUE && frameRate > 0.0) {
        frameCount = static_cast<int>(stream->duration * av_q2d(stream->time_base) * frameRate + 0.5);
    } else if (format->duration > 0 && frameRate > 0.0) {
        frameCount = static_cast<int>(format->duration / static_cast<double>(AV_TIME_BASE) * frameRate + 0.5);
    }

    if (!DecodeNext(current)) return fail("no picture could be decoded");
    haveCurrent = true;
    currentTime = FrameTime(current, 0);
    width = current->width;
    height = current->height;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(current->format));
    hasAlpha = descriptor != nullptr &&
               ((descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 || current->format == AV_PIX_FMT_PAL8);
    if (width <= 0 || height <= 0) return fail("picture has no size");
    return true;
}

bool VideoReader::DecodeNext(AVFrame* frame) {
    while (!ended) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == 0) {
            ++decoded;
            return true;
        }
        if (received != AVERROR(EAGAIN)) {
            ended = true;  // drained, or a decoding error: no more frames
            break;
        }
        if (flushing) {
            ended = true;
            break;
        }
        const int read = av_read_frame(format, packet);
        if (read < 0) {
            flushing = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (packet->stream_index == streamIndex) {
            const int sent = avcodec_send_packet(codec, packet);
            // A packet the decoder rejects outright is skipped; a damaged one
            // in the middle of a clip should not end the whole render.
            (void)sent;
        }
        av_packet_unref(packet);
    }
    return false;
}

double VideoReader::FrameTime(const AVFrame* frame, int ordinal) const {
    const AVStream* stream = format->streams[streamIndex];
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        return frame->best_effort_timestamp * av_q2d(stream->time_base) - startTime;
    }
    return frameRate > 0.0 ? ordinal / frameRate : 0.0;
}

bool VideoReader::Convert(const AVFrame* frame, int outWidth, int outHeight, bool bottomUp,
                          std::vector<std::uint8_t>& rgba) {
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  outWidth, outHeight, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return false;
    rgba.resize(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4u);
    const int stride = outWidth * 4;
    // Bottom-up rows: start at the last row and step backwards.
    std::uint8_t* planes[4] = {bottomUp ? rgba.data() + static_cast<std::size_t>(outHeight - 1) * stride
                                        : rgba.data(),
                               nullptr, nullptr, nullptr};
    const int strides[4] = {bottomUp ? -stride : stride, 0, 0, 0};
    return sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) == outHeight;
}

bool VideoReader::FrameAt(double seconds, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba,
                          std::string& error) {
    if (!haveCurrent) {
        error = "the input is not open";
        return false;
    }
    // Half a microsecond of slack so a frame at exactly i/fps counts as begun.
    const double due = seconds + 5e-7;
    while (!still) {
        if (!havePending) {
            havePending = DecodeNext(pending);
            if (havePending) pendingTime = FrameTime(pending, decoded - 1);
        }
        if (!havePending || pendingTime > due) break;
        std::swap(current, pending);
        currentTime = pendingTime;
        havePending = false;
    }
    if (!Convert(current, outWidth, outHeight, true, rgba)) {
        error = "cannot convert the input's pictures to RGBA";
        return false;
    }
    // The player hands premultiplied colour to the plugin.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned alpha = rgba[i + 3];
        if (alpha == 255) continue;
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * alpha + 127) / 255);
    }
    return true;
}

bool VideoReader::ReadNext(std::vector<std::uint8_t>& rgba) {
    if (!haveCurrent) return false;
    if (currentUsed) {
        if (!DecodeNext(current)) return false;
    }
    currentUsed = true;
    return Convert(current, current->width, current->height, false, rgba);
}

}  // namespace vadaz
