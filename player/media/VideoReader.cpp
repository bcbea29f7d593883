/*
 * Opens a video, a still picture or a numbered image sequence through FFmpeg and hands out its
 * pictures as RGBA bytes. Open drops earlier state and decodes the first picture, so size, turn
 * and alpha are known before rendering. FrameAt picks the picture due at a time and has Convert
 * scale, turn and flip it, while ReadNext steps through the pictures at their stored size. Demux
 * feeds packets to the decoder; current and pending hold the picture shown and the one after it.
 * FrameAt also keeps the tallies from which UsageSummary and UsageWarnings build their text.
 */
#include "player/media/VideoReader.h"

#include "player/media/FFmpegHelpers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "player/media/Pixels.h"

namespace vadaz {

namespace {

// A percent sign anywhere sends the path to OpenSequence, which then checks that it is a usable
// pattern.
bool IsPattern(const std::string& path) { return path.find('%') != std::string::npos; }

// Half a microsecond of slack so a frame at exactly i/fps counts as begun.
constexpr double kSlack = 5e-7;

// Slack for a stream's timestamps: they are exact to one tick only (WebM
// stores milliseconds, so 2/30 s is written as 0.067), but never so much
// that a frame shows more than a quarter frame early.
double TimestampSlack(AVRational timeBase, double frameSeconds) {
    double slack = timeBase.num > 0 && timeBase.den > 0 ? av_q2d(timeBase) : 0.0;
    // At 30 frames a second a tick of 1/1000 s stays 0.001, but a tick of 1/30 s is cut to a
    // quarter frame, about 0.0083.
    if (frameSeconds > 0.0) slack = std::min(slack, frameSeconds / 4.0);
    return std::max(slack, kSlack);
}

bool FrameHasAlpha(const AVFrame* frame) {
    // Palette pictures are named separately because their palette entries carry an alpha byte.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    return descriptor != nullptr &&
           ((descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 || frame->format == AV_PIX_FMT_PAL8);
}

std::string Range(std::int64_t first, std::int64_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + ".." + std::to_string(last);
}

}  // namespace

// One opened file: demuxer, decoder and the packet between them.
struct VideoReader::Demux {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    // Allocated once per opened file and reused; Next releases its contents after each read.
    AVPacket* packet = nullptr;
    int streamIndex = -1;
    bool flushing = false;  // the demuxer is done; draining the decoder
    bool ended = false;     // the decoder is drained too
    int damaged = 0;        // packets the decoder refused

    ~Demux() { Close(); }

    // Also the reset before another Open, as a sequence opens one file after another with the same
    // Demux. The FFmpeg calls set the pointers to null, so closing twice does no harm.
    void Close() {
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        streamIndex = -1;
        flushing = ended = false;
        damaged = 0;
    }

    // Valid between a successful Open and Close, while format and streamIndex are set.
    AVStream* Stream() const { return format->streams[streamIndex]; }

    bool Open(const std::string& path, std::string& error) {
        Close();
        int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (result < 0) {
            error = "cannot read " + path + " as video or picture (" + AvError(result) + ")";
            return false;
        }
        // Used once format is open: it words the error and releases whatever was opened so far.
        auto fail = [&](const std::string& why) {
            error = "cannot read " + path + " as video or picture (" + why + ")";
            Close();
            return false;
        };
        std::string why;
        if (!OpenVideoDecoder(format, streamIndex, codec, why, true)) return fail(why);
        packet = av_packet_alloc();
        if (packet == nullptr) return fail("out of memory");
        return true;
    }

    // Asks the decoder for a picture first and feeds it one packet when it wants more. A packet
    // may yield no picture or several, so pictures and packets do not pair up. False means there
    // are no further pictures, and later calls return false at once.
    bool Next(AVFrame* frame) {
        while (!ended) {
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0) return true;
            if (received != AVERROR(EAGAIN) || flushing) {
                ended = true;  // drained, or a decoding error: no more frames
                break;
            }
            // A read error counts as the end of the file too: what the decoder still holds is
            // drained and returned.
            if (av_read_frame(format, packet) < 0) {
                flushing = true;
                // A null packet starts the drain. Decoders hold back pictures to reorder them, and
                // without this the last ones would be lost.
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // A packet the decoder rejects is skipped: one damaged packet in
            // the middle of a clip should not end the whole render.
            if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet) < 0) ++damaged;
            // Each read hands over a new reference, also for packets of other streams, which are
            // dropped here.
            av_packet_unref(packet);
        }
        return false;
    }
};

VideoReader::VideoReader() = default;

VideoReader::~VideoReader() { Close(); }

// Returns to the unopened state; Open starts with it and falls back to it when a decode fails. The
// tallies go as well, so ask for the usage report before closing.
void VideoReader::Close() {
    sws_freeContext(scaler);
    scaler = nullptr;
    sws_freeContext(resizer);
    resizer = nullptr;
    av_frame_free(&current);
    av_frame_free(&pending);
    demux.reset();
    sequence.clear();
    sequenceIndex = 0;
    width = height = rotation = 0;
    rate = FrameRate();
    frameCount = 0;
    headerDuration = 0.0;
    still = hasAlpha = haveCurrent = havePending = currentUsed = false;
    decoded = currentOrdinal = 0;
    shown = Shown();
    // -1 marks that no frame has been used yet; Note and UsageSummary test for it.
    firstUsed = lastUsed = -1;
    pastEndCount = 0;
    missingUsed.clear();
}

bool VideoReader::Open(const std::string& inputPath, std::string& error) {
    Close();
    path = inputPath;
    // This setting holds for FFmpeg in the whole process, not for this reader alone.
    av_log_set_level(AV_LOG_QUIET);  // our one line says what went wrong
    if (IsPattern(path)) return OpenSequence(path, error);
    std::error_code failed;
    const auto status = std::filesystem::status(path, failed);
    // A path that cannot be queried gets the same message as one that does not exist.
    if (failed || !std::filesystem::exists(status)) {
        error = "input not found: " + path;
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = "input is a folder, not a video or picture: " + path;
        return false;
    }
    current = av_frame_alloc();
    pending = av_frame_alloc();
    demux = std::make_unique<Demux>();
    if (current == nullptr || pending == nullptr) {
        error = "out of memory";
        Close();
        return false;
    }
    if (!demux->Open(path, error)) {
        Close();
        return false;
    }
    auto fail = [&](const std::string& why) {
        error = "cannot read " + path + " as video or picture (" + why + ")";
        Close();
        return false;
    };
    AVFormatContext* format = demux->format;
    AVStream* stream = demux->Stream();
    // Subtracted in FrameTime so the clip begins at 0: with a start of 1.4 s, a frame stamped 1.44
    // is due at 0.04.
    startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0.0;
    const char* demuxer = format->iformat != nullptr ? format->iformat->name : "";
    // A single picture: the image demuxers, given a plain file name.
    still = std::strstr(demuxer, "_pipe") != nullptr || std::strcmp(demuxer, "image2") == 0;
    // The average rate is preferred; the stream's base rate steps in when no average is known.
    const AVRational fileRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (!still && fileRate.num > 0 && fileRate.den > 0) rate = {fileRate.num, fileRate.den};
    if (still) {
        frameCount = 1;
    } else {
        // The stream's own duration comes first, as the container's may cover a longer audio
        // track.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            headerDuration = stream->duration * av_q2d(stream->time_base);
        } else if (format->duration > 0) {
            headerDuration = format->duration / static_cast<double>(AV_TIME_BASE);
        }
        if (stream->nb_frames > 0) {
            // Capped so that the 64-bit count fits an int.
            frameCount = static_cast<int>(std::min<std::int64_t>(stream->nb_frames, 1 << 30));
        } else if (headerDuration > 0.0 && rate.Valid()) {
            // An estimate from the length: 10.01 s at 30000/1001 frames a second gives 300.
            frameCount = static_cast<int>(std::lround(headerDuration * rate.Value()));
        }
    }

    // The first picture is decoded here so that an unreadable file fails on opening. It makes
    // decoded 1, and so the newest picture has the ordinal decoded - 1.
    if (!DecodeNext(current)) return fail("no picture could be decoded");
    haveCurrent = true;
    currentOrdinal = 0;
    currentTime = FrameTime(current, 0);
    if (current->width <= 0 || current->height <= 0) return fail("picture has no size");
    ApplyDisplay();
    return true;
}

bool VideoReader::OpenSequence(const std::string& pattern, std::string& error) {
    if (!IsSequencePattern(pattern)) {
        error = "an image sequence needs one frame number in its name, like shot_%04d.png (got " + pattern + ")";
        return false;
    }
    sequence = FindSequenceFrames(pattern);
    if (sequence.empty()) {
        error = "input not found: no file matches " + pattern;
        return false;
    }
    current = av_frame_alloc();
    demux = std::make_unique<Demux>();
    if (current == nullptr) {
        error = "out of memory";
        Close();
        return false;
    }
    // Stands until SetSequenceRate is called, since numbered pictures carry no common rate.
    rate = {25, 1};
    // Counts by number, gaps included: files 1, 2 and 5 make 5 frames.
    frameCount = sequence.back().number - sequence.front().number + 1;
    if (!DecodeSequenceFrame(0, error)) {
        Close();
        return false;
    }
    haveCurrent = true;
    ApplyDisplay();
    return true;
}

// Ignored for videos, which keep the rate of their file. For a sequence it changes both Duration
// and the picture FrameAt picks for a time.
void VideoReader::SetSequenceRate(FrameRate sequenceRate) {
    if (IsSequence() && sequenceRate.Valid()) rate = sequenceRate;
}

// A still has no length of its own and gives 0. For a video the header's duration goes before the
// frame count, which may itself be an estimate.
double VideoReader::Duration() const {
    if (still) return 0.0;
    if (IsSequence()) return rate.TimeOf(frameCount);
    if (headerDuration > 0.0) return headerDuration;
    return rate.Valid() ? rate.TimeOf(frameCount) : 0.0;
}

// For a sequence these are the files found on opening, not the pattern.
std::vector<std::string> VideoReader::InputFiles() const {
    std::vector<std::string> files;
    if (!IsSequence()) {
        files.push_back(path);
        return files;
    }
    for (const SequenceFrame& frame : sequence) files.push_back(frame.path);
    return files;
}

// Size and orientation as a player shows the picture: stretched by the pixel
// aspect ratio (wider, as players do), then turned by the display matrix.
void VideoReader::ApplyDisplay() {
    // DecodeSequenceFrame has closed its file by now, so for a sequence there is no stream and the
    // aspect comes from the picture itself.
    AVStream* stream = demux->format != nullptr ? demux->Stream() : nullptr;
    hasAlpha = FrameHasAlpha(current);
    width = current->width;
    height = current->height;
    const AVRational aspect =
        stream != nullptr ? av_guess_sample_aspect_ratio(demux->format, stream, current) : current->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
        // 720 stored pixels at an aspect of 16:15 are shown as 768.
        width = static_cast<int>(std::max<long>(1, std::lround(width * av_q2d(aspect))));
    }
    rotation = 0;
    if (stream != nullptr && !IsSequence()) {
        const auto* matrix =
            reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        if (matrix != nullptr) {
            // The matrix turns counter-clockwise; players turn the other way.
            const double degrees = -av_display_rotation_get(matrix);
            // Rounded to quarter turns and brought into 0 to 270: -90 degrees gives -1, then 3,
            // then 270. The finite check is there because a matrix that cannot be inverted yields
            // NaN.
            if (std::isfinite(degrees)) rotation = ((static_cast<int>(std::lround(degrees / 90.0)) % 4 + 4) % 4) * 90;
        }
    }
    // Swapped last, because the pixel aspect belongs to the width before turning.
    if (rotation == 90 || rotation == 270) std::swap(width, height);
}

bool VideoReader::DecodeNext(AVFrame* frame) {
    if (!demux->Next(frame)) return false;
    ++decoded;
    return true;
}

// Replaces current with the picture of one file. Each file is opened afresh, so a sequence can be
// read in any order, unlike a video.
bool VideoReader::DecodeSequenceFrame(std::size_t index, std::string& error) {
    if (!demux->Open(sequence[index].path, error)) return false;
    av_frame_unref(current);
    if (!demux->Next(current)) {
        error = "cannot read " + sequence[index].path + " (no picture could be decoded)";
        return false;
    }
    // The picture holds its own reference to its pixels and outlives the decoder.
    demux->Close();
    sequenceIndex = index;
    if (haveCurrent && (current->width <= 0 || current->height <= 0)) {
        error = "cannot read " + sequence[index].path + " (picture has no size)";
        return false;
    }
    return true;
}

double VideoReader::FrameTime(const AVFrame* frame, int ordinal) const {
    const AVStream* stream = demux->Stream();
    // Without a timestamp the time follows from the frame's place in the clip and the rate.
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        return frame->best_effort_timestamp * av_q2d(stream->time_base) - startTime;
    }
    return rate.TimeOf(ordinal);
}

// Returns 0 when neither the frame nor the rate tells, which FrameAt takes as unknown.
double VideoReader::FrameDuration(const AVFrame* frame) const {
    if (frame->pkt_duration > 0) return frame->pkt_duration * av_q2d(demux->Stream()->time_base);
    return rate.Valid() ? rate.TimeOf(1) : 0.0;
}

// The decoded frame as straight RGBA8 at outWidth x outHeight into pixels.
bool VideoReader::ToStraight(const AVFrame* frame, int outWidth, int outHeight, std::uint8_t* pixels, int stride) {
    // Reuses the context while sizes and format stay the same and replaces it when they change, so
    // the result must be stored back.
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  outWidth, outHeight, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return false;
    std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    // sws_scale returns the rows written; fewer than asked counts as failure.
    return sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) == outHeight;
}

// Produces outWidth x outHeight pixels, rows bottom-up and colour premultiplied where there is
// alpha. Scaling comes before turning, so for a quarter turn the target sides are exchanged: 1080
// x 1920 upright is scaled as 1920 x 1080.
bool VideoReader::Convert(const AVFrame* frame, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba) {
    const bool turned = rotation == 90 || rotation == 270;
    const int preWidth = turned ? outHeight : outWidth;  // the size before turning
    const int preHeight = turned ? outWidth : outHeight;
    const std::size_t preBytes = static_cast<std::size_t>(preWidth) * static_cast<std::size_t>(preHeight) * 4u;
    // Per frame: the files of a sequence need not agree.
    if (FrameHasAlpha(frame)) {
        // Scale premultiplied colour: scaling straight colour pulls the
        // colour of transparent pixels into soft edges and darkens them.
        full.resize(static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 4u);
        if (!ToStraight(frame, frame->width, frame->height, full.data(), frame->width * 4)) return false;
        Premultiply(full);
        if (preWidth == frame->width && preHeight == frame->height) {
            // Exchanges the buffers instead of copying; full is sized again on the next picture.
            resized.swap(full);
        } else {
            // A context apart from scaler, which converts at the stored size here; sharing one
            // would rebuild it twice per picture.
            resizer = sws_getCachedContext(resizer, frame->width, frame->height, AV_PIX_FMT_RGBA, preWidth, preHeight,
                                           AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (resizer == nullptr) return false;
            resized.resize(preBytes);
            const std::uint8_t* in[4] = {full.data(), nullptr, nullptr, nullptr};
            const int inStrides[4] = {frame->width * 4, 0, 0, 0};
            std::uint8_t* out[4] = {resized.data(), nullptr, nullptr, nullptr};
            const int outStrides[4] = {preWidth * 4, 0, 0, 0};
            if (sws_scale(resizer, in, inStrides, 0, frame->height, out, outStrides) != preHeight) return false;
        }
    } else if (rotation == 0) {
        // Straight into place, rows bottom-up: no copy to turn or flip.
        rgba.resize(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4u);
        const int stride = outWidth * 4;
        // Starting at the last row with a negative stride makes the scaler write upwards, which
        // flips the picture on the way.
        return ToStraight(frame, outWidth, outHeight,
                          rgba.data() + static_cast<std::size_t>(outHeight - 1) * static_cast<std::size_t>(stride),
                          -stride);
    } else {
        resized.resize(preBytes);
        if (!ToStraight(frame, preWidth, preHeight, resized.data(), preWidth * 4)) return false;
    }
    // Turn as the display matrix says and flip to bottom-up rows: output
    // pixel (x, y), counted from the top, comes from (sx, sy) before turning.
    rgba.resize(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) * 4u);
    // Pixels move as whole 32-bit units, so the byte order does not matter.
    const auto* in = reinterpret_cast<const std::uint32_t*>(resized.data());
    for (int y = 0; y < outHeight; ++y) {
        // Row y from the top lands at outHeight - 1 - y, which makes the result bottom-up.
        auto* row =
            reinterpret_cast<std::uint32_t*>(rgba.data()) + static_cast<std::size_t>(outHeight - 1 - y) * outWidth;
        if (rotation == 0) {
            std::memcpy(row, in + static_cast<std::size_t>(y) * preWidth, static_cast<std::size_t>(outWidth) * 4u);
            continue;
        }
        for (int x = 0; x < outWidth; ++x) {
            int sx = x;
            int sy = y;
            // A clockwise quarter turn: the top left output pixel (0, 0) comes from the bottom
            // left, (0, preHeight - 1).
            if (rotation == 90) {
                sx = y;
                sy = preHeight - 1 - x;
            } else if (rotation == 180) {
                sx = preWidth - 1 - x;
                sy = preHeight - 1 - y;
            } else {
                // The other quarter turn: output (0, 0) comes from the top right, (preWidth - 1,
                // 0).
                sx = preWidth - 1 - y;
                sy = x;
            }
            row[x] = in[static_cast<std::size_t>(sy) * preWidth + sx];
        }
    }
    return true;
}

// Records the frame FrameAt chose, for the usage report. It runs before Convert, so a frame that
// then fails to convert is counted too.
void VideoReader::Note(std::int64_t frame, bool pastEnd, bool missing) {
    shown = {frame, pastEnd, missing};
    if (firstUsed < 0) firstUsed = frame;
    lastUsed = frame;
    if (pastEnd) ++pastEndCount;
}

// For a video, times must not go backwards between calls: decoding runs forward, and an earlier
// time gets the current picture again. For a sequence, seconds must not be negative, so that the
// wanted number is at least the first file's.
bool VideoReader::FrameAt(double seconds, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba,
                          std::string& error) {
    if (!haveCurrent) {
        error = "the input is not open";
        return false;
    }
    double due = seconds + kSlack;
    if (IsSequence()) {
        // At 25 frames a second and numbers from 1, 0.12 s asks for 1 + 3 = frame 4.
        const std::int64_t wanted =
            sequence.front().number + static_cast<std::int64_t>(std::floor(due * rate.num / rate.den));
        // The last file numbered at or before the frame wanted.
        const auto after = std::upper_bound(sequence.begin(), sequence.end(), wanted,
                                            [](std::int64_t n, const SequenceFrame& f) { return n < f.number; });
        // With files 1, 2 and 5 and frame 4 wanted, upper_bound stops at 5, and one step back
        // gives file 2, which is held and noted as missing.
        const std::size_t index = static_cast<std::size_t>(after - sequence.begin()) - 1;
        if (index != sequenceIndex && !DecodeSequenceFrame(index, error)) return false;
        const bool pastEnd = wanted > sequence.back().number;
        const bool missing = !pastEnd && sequence[index].number != wanted;
        // A render faster than the sequence asks for the same number several times in a row; it is
        // listed once.
        if (missing && (missingUsed.empty() || missingUsed.back() != wanted)) missingUsed.push_back(wanted);
        Note(sequence[index].number, pastEnd, missing);
    } else if (still) {
        Note(0, false, false);
    } else {
        due = seconds + TimestampSlack(demux->Stream()->time_base, rate.TimeOf(1));
        // Moves on while the next picture is already due, so a 60 fps clip in a 30 fps render
        // passes over every second picture. The first one not yet due stays in pending for a later
        // call.
        while (true) {
            if (!havePending) {
                havePending = DecodeNext(pending);
                if (havePending) pendingTime = FrameTime(pending, decoded - 1);
            }
            if (!havePending || pendingTime > due) break;
            // Swapping the pointers keeps both frames allocated; the decoder overwrites the older
            // one next.
            std::swap(current, pending);
            currentTime = pendingTime;
            currentOrdinal = decoded - 1;
            havePending = false;
        }
        // Without a known frame duration the end cannot be told: never past it.
        const double lasts = FrameDuration(current);
        // A last frame at 0.96 s lasting 0.04 s still counts as shown in time until due reaches
        // 1.0.
        const bool pastEnd = !havePending && lasts > 0.0 && due >= currentTime + lasts;
        Note(currentOrdinal, pastEnd, false);
    }
    if (!Convert(current, outWidth, outHeight, rgba)) {
        error = "cannot convert the input's pictures to RGBA";
        return false;
    }
    return true;
}

// A clip that stops short may read "frames 0..99 (the file ends after 100 of the 120 frames its
// header gives)".
std::string VideoReader::UsageSummary() const {
    if (firstUsed < 0) return "nothing read";
    if (still) return "one still picture";
    std::string text = "frames " + Range(firstUsed, lastUsed);
    if (IsSequence()) {
        text += " of " + Range(sequence.front().number, sequence.back().number);
    } else if (EndedEarly()) {
        text += " (the file ends after " + std::to_string(decoded) + " of the " + std::to_string(frameCount) +
                " frames its header gives)";
    } else if (frameCount > 0) {
        text += " of " + std::to_string(frameCount);
    }
    if (!missingUsed.empty()) {
        text += "; " + std::to_string(missingUsed.size()) + " missing, the frame before held";
    }
    if (pastEndCount > 0) {
        text += "; the last frame held for " + std::to_string(pastEndCount) + " more";
    }
    return text;
}

// The decoder ran dry before the frames the header promises, damaged ones
// (skipped, not missing) apart.
bool VideoReader::EndedEarly() const {
    // ended is set once a picture beyond the last was asked for, so a render that stops midway
    // does not count as early. With 120 promised, 118 decoded and 2 damaged, the sum is 120 and
    // nothing is reported.
    return !IsSequence() && !still && demux->ended && frameCount > 0 && decoded + demux->damaged < frameCount;
}

// Call it while the input is open, since it reads demux. Each kind of trouble gives at most one
// line, and an empty list means none was noted.
std::vector<std::string> VideoReader::UsageWarnings() const {
    std::vector<std::string> lines;
    if (EndedEarly()) {
        lines.push_back(path + " ended early: " + std::to_string(decoded) + " of the " + std::to_string(frameCount) +
                        " frames its header gives could be decoded");
    }
    if (!IsSequence() && demux->damaged > 0) {
        lines.push_back(path + ": " + std::to_string(demux->damaged) + " damaged packet" +
                        (demux->damaged == 1 ? "" : "s") + " skipped; the frame before stands in");
    }
    if (!missingUsed.empty()) {
        std::string numbers;
        // Names the first 8 numbers at most, to keep the line short when a sequence has many gaps.
        for (std::size_t i = 0; i < missingUsed.size() && i < 8; ++i) {
            numbers += (i == 0 ? "" : ", ") + std::to_string(missingUsed[i]);
        }
        if (missingUsed.size() > 8) numbers += ", ...";
        lines.push_back(path + " has no frame " + numbers + ": the frame before is held in " +
                        (missingUsed.size() == 1 ? "its place" : "their places"));
    }
    if (pastEndCount > 0) {
        lines.push_back(path + " ends before the render: its last frame (" + std::to_string(lastUsed) +
                        ") is held for the last " + std::to_string(pastEndCount) + " frames");
    }
    return lines;
}

// Gives top-down rows with straight alpha, without the display's stretch or turn. It advances
// current and leaves pending alone, so do not mix it with FrameAt on one opened video. False
// stands for the end as well as for a failure.
bool VideoReader::ReadNext(std::vector<std::uint8_t>& rgba) {
    if (!haveCurrent) return false;
    // The first call returns the picture Open has already decoded; later calls move on first. In a
    // sequence that is the next file found, so gaps in the numbers are passed over.
    if (currentUsed) {
        if (IsSequence()) {
            std::string error;
            if (sequenceIndex + 1 >= sequence.size() || !DecodeSequenceFrame(sequenceIndex + 1, error)) return false;
        } else if (still || !DecodeNext(current)) {
            return false;
        }
    }
    currentUsed = true;
    rgba.resize(static_cast<std::size_t>(current->width) * static_cast<std::size_t>(current->height) * 4u);
    return ToStraight(current, current->width, current->height, rgba.data(), current->width * 4);
}

}  // namespace vadaz
