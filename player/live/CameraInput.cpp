/*
 * Opens a V4L2 device, decodes it on a background thread and hands out the newest picture scaled
 * to the size asked for. Open starts ReadLoop, which turns each decoded frame into top-down RGBA
 * at the camera's size and swaps it into latest under latestMutex. Latest copies that buffer under
 * the same lock, then scales and flips it on the caller's thread, so a slow scale does not hold up
 * the reader. Width, height, format and codec are set before the thread starts and are released or
 * changed only after it is joined, which is why they need no lock.
 */
#include "player/live/CameraInput.h"

#include "player/media/FFmpegHelpers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vadaz {

namespace {

// Scales an RGBA picture (top-down) with swscale into bottom-up rows. scaler
// is kept between calls and made again only when a size changes.
bool ScaleRgba(SwsContext*& scaler, const std::uint8_t* source, int sourceWidth, int sourceHeight, int outWidth,
               int outHeight, std::vector<std::uint8_t>& rgba) {
    scaler = sws_getCachedContext(scaler, sourceWidth, sourceHeight, AV_PIX_FMT_RGBA, outWidth, outHeight,
                                  AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return false;
    // The four bytes per pixel are counted in size_t, so a large picture does not overflow int
    // here.
    rgba.resize(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4u);
    const std::uint8_t* sourcePlanes[4] = {source, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {sourceWidth * 4, 0, 0, 0};
    // Writing starts at the last row and the negative stride walks upwards, which flips the
    // picture while it is scaled. For 2x4 output a row is 8 bytes: source row 0 goes to offset 24,
    // then 16, 8 and 0.
    std::uint8_t* planes[4] = {rgba.data() + static_cast<std::size_t>(outHeight - 1) * outWidth * 4, nullptr, nullptr,
                               nullptr};
    const int strides[4] = {-outWidth * 4, 0, 0, 0};
    return sws_scale(scaler, sourcePlanes, sourceStrides, 0, sourceHeight, planes, strides) == outHeight;
}

}  // namespace

CameraInput::~CameraInput() { Close(); }

void CameraInput::Close() {
    // The order matters: stopping makes the interrupt callback abort a blocked read, and the join
    // must come before the codec and format are freed because ReadLoop uses both. The flag is
    // cleared again afterwards, or the next Open would be interrupted at once. Calling this with
    // nothing open does no harm, since the free functions accept null pointers.
    stopping = true;
    if (reader.joinable()) reader.join();
    stopping = false;
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    sws_freeContext(scaler);
    scaler = nullptr;
    streamIndex = -1;
    haveLatest = false;
}

bool CameraInput::Open(const std::string& device, std::string& error) {
    Close();
    av_log_set_level(AV_LOG_QUIET);  // our one line says what went wrong
    struct stat status = {};
    if (stat(device.c_str(), &status) != 0) {
        error = "no camera at " + device;
        return false;
    }
    if (!S_ISCHR(status.st_mode)) {
        error = device + " is not a camera device";
        return false;
    }
    avdevice_register_all();
    const AVInputFormat* v4l2 = av_find_input_format("v4l2");
    if (v4l2 == nullptr) {
        error = "this FFmpeg has no V4L2 camera input";
        return false;
    }
    // A camera that stops delivering must not hang Close: reads give up once stopping is set.
    format = avformat_alloc_context();
    if (format == nullptr) {
        error = "out of memory opening the camera " + device;
        return false;
    }
    format->interrupt_callback.callback = [](void* self) {
        return static_cast<CameraInput*>(self)->stopping.load() ? 1 : 0;
    };
    format->interrupt_callback.opaque = this;
    // On failure FFmpeg frees the context allocated above and sets format to null, so the error
    // branch has nothing to release.
    int result = avformat_open_input(&format, device.c_str(), v4l2, nullptr);
    if (result < 0) {
        if (result == AVERROR(EBUSY)) {
            error = "the camera " + device + " is busy (another program is using it)";
        } else if (result == AVERROR(EACCES) || result == AVERROR(EPERM)) {
            error = "no permission to open the camera " + device;
        } else {
            error = "cannot open the camera " + device + " (" + AvError(result) + ")";
        }
        return false;
    }
    auto fail = [&](const std::string& why) {
        error = "cannot read the camera " + device + " (" + why + ")";
        // From here on the device is open, so a failure has to release it; Close also puts
        // streamIndex back to -1.
        Close();
        return false;
    };
    std::string why;
    if (!OpenVideoDecoder(format, streamIndex, codec, why)) return fail(why);
    AVStream* stream = format->streams[streamIndex];
    width = codec->width;
    height = codec->height;
    if (width <= 0 || height <= 0) return fail("the camera reports no picture size");
    // An unknown average rate has a zero numerator, and the stream's r_frame_rate is used instead.
    // A rate of 30000/1001 becomes about 29.97; if neither is usable, frameRate keeps the value it
    // had.
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) frameRate = av_q2d(rate);
    reader = std::thread([this] { ReadLoop(); });
    return true;
}

void CameraInput::ReadLoop() {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* converter = nullptr;
    std::vector<std::uint8_t> picture;
    while (packet != nullptr && frame != nullptr && !stopping) {
        // The loop ends for good here, but latest stays, so Latest goes on answering with the last
        // picture until Close.
        if (av_read_frame(format, packet) < 0) break;  // unplugged or closed
        if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet) >= 0) {
            // One packet can yield no frame or several, so the decoder is drained before the next
            // packet is read.
            while (avcodec_receive_frame(codec, frame) == 0) {
                converter = sws_getCachedContext(converter, frame->width, frame->height,
                                                 static_cast<AVPixelFormat>(frame->format), width, height,
                                                 AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                if (converter == nullptr) continue;
                picture.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
                std::uint8_t* planes[4] = {picture.data(), nullptr, nullptr, nullptr};
                const int strides[4] = {width * 4, 0, 0, 0};
                sws_scale(converter, frame->data, frame->linesize, 0, frame->height, planes, strides);
                std::lock_guard<std::mutex> lock(latestMutex);
                // The swap keeps the lock short and gives picture the older buffer, whose memory
                // the next resize can reuse.
                latest.swap(picture);
                haveLatest = true;
            }
        }
        av_packet_unref(packet);
    }
    sws_freeContext(converter);
    av_frame_free(&frame);
    av_packet_free(&packet);
}

bool CameraInput::Latest(int outWidth, int outHeight, std::vector<std::uint8_t>& rgba) {
    {
        std::lock_guard<std::mutex> lock(latestMutex);
        if (!haveLatest) return false;
        scratch = latest;
    }
    // Cameras deliver opaque pictures, so straight and premultiplied agree.
    return ScaleRgba(scaler, scratch.data(), width, height, outWidth, outHeight, rgba);
}

}  // namespace vadaz
