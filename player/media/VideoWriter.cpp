/*
 * Turns premultiplied, bottom-up RGBA frames into one encoded file or a run of numbered PNG files.
 * Open picks encoder and container from the output kind, Write converts and encodes one frame at a
 * time, Complete drains the encoder and closes the file, and Commit gives the output its final
 * name. The flags open, completed and finished hold callers to that order. framesWritten ties the
 * steps together: it is the next frame's timestamp, the point the sound is written up to, and the
 * length beyond which old sequence frames are removed. Until finished is set, the destructor
 * aborts and deletes the temporary files.
 */
#include "player/media/VideoWriter.h"

#include "player/media/FFmpegHelpers.h"

#include "player/media/PngFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "player/media/AudioTrack.h"
#include "player/media/Pixels.h"
#include "player/media/RenderSafety.h"
#include "player/media/FilePath.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vadaz {

namespace {

std::string TempName(const std::string& path) { return TempNameFor(path); }

// A lookup that fails counts as "not there" instead of throwing; the answer only feeds the note
// about replaced files.
bool Exists(const std::string& path) {
    std::error_code failed;
    return std::filesystem::exists(PathOf(path), failed);
}

// "--size 62x46": the nearest even size not larger than the one given. The
// tools write only sizes they take, whose smallest side is even, so this one
// is taken too.
std::string EvenSizeHint(int width, int height) {
    // Each odd side loses one pixel and an even side stays: 63x46 becomes 62x46.
    return "give --size " + std::to_string(width - width % 2) + "x" + std::to_string(height - height % 2) +
           " or write .mov";
}

// On failure file_size returns the largest possible value, which would wreck the running sum in
// outputBytes, so a failure counts as 0.
std::uint64_t FileSize(const std::string& path) {
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(PathOf(path), failed);
    return failed ? 0u : static_cast<std::uint64_t>(size);
}

// Premultiplied over an opaque background, top-down. What the background
// adds depends on alpha alone, so it is looked up: the same sums, once each.
void CompositeTopDown(const std::uint8_t* rgba, int width, int height, std::uint32_t background,
                      std::vector<std::uint8_t>& out) {
    // The colour is packed as RRGGBB: 0xFF8000 gives 255, 128, 0.
    const unsigned bg[3] = {(background >> 16) & 0xFFu, (background >> 8) & 0xFFu, background & 0xFFu};
    std::uint8_t under[3][256];
    for (unsigned a = 0; a < 256; ++a) {
        // Adding 127 before the division rounds to nearest. Background 200 under alpha 100 is (200
        // * 155 + 127) / 255 = 122, where plain truncation would give 121.
        for (int c = 0; c < 3; ++c) under[c][a] = static_cast<std::uint8_t>((bg[c] * (255u - a) + 127u) / 255u);
    }
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
    const std::size_t stride = static_cast<std::size_t>(width) * 4u;
    for (int y = 0; y < height; ++y) {
        // The input's last row is the top of the picture, so output row 0 reads input row height -
        // 1.
        const std::uint8_t* in = rgba + static_cast<std::size_t>(height - 1 - y) * stride;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * stride;
        for (std::size_t i = 0; i < stride; i += 4) {
            const unsigned a = in[i + 3];
            for (int c = 0; c < 3; ++c) {
                // The colour is already multiplied by its alpha, so it is added as it is: 90 at
                // alpha 100 over background 200 gives 90 + 122 = 212. The sum passes 255 only when
                // a colour is larger than its alpha, and the clamp keeps such a pixel from
                // wrapping round to dark.
                const unsigned value = in[i + c] + under[c][a];
                o[i + c] = static_cast<std::uint8_t>(value > 255u ? 255u : value);
            }
            o[i + 3] = 255;
        }
    }
}

// The steady clock is used because a change of the system time cannot make it jump.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An encoder by name with one pixel format, or null.
const AVCodec* FindEncoder(const char* name) { return avcodec_find_encoder_by_name(name); }

}  // namespace

// Abort has to come first: it closes and deletes the temporary file, and CloseCodec then frees the
// muxer. After a successful Commit the pointers are already null and CloseCodec does nothing more.
VideoWriter::~VideoWriter() {
    if (!finished) Abort();
    CloseCodec();
}

// Leaves every pointer null, so it can run again. Freeing the muxer does not close its file, hence
// the separate close before it. The stream belongs to the muxer and is freed with it, so its
// pointer is only cleared.
void VideoWriter::CloseCodec() {
    if (muxer != nullptr) {
        if (muxer->pb != nullptr) avio_closep(&muxer->pb);
        avformat_free_context(muxer);
        muxer = nullptr;
    }
    avcodec_free_context(&encoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(converter);
    converter = nullptr;
    stream = nullptr;
}

bool VideoWriter::Open(const OutputTarget& outputTarget, int frameWidth, int frameHeight, FrameRate framesPerSecond,
                       std::uint32_t backgroundColour, std::string& error) {
    target = outputTarget;
    width = frameWidth;
    height = frameHeight;
    fps = framesPerSecond;
    background = backgroundColour;
    // This level holds for the whole process; failures reach the caller through error instead.
    av_log_set_level(AV_LOG_QUIET);
    if (target.kind == OutputKind::PngSequence) {
        const std::string first = SequenceFrameName(target.pattern, 0);
        const std::size_t slash = first.find_last_of('/');
        // The folder is the part of frame 0's name before the last slash; a name without a slash
        // leaves it empty and nothing is created.
        folder = slash == std::string::npos ? "" : first.substr(0, slash);
        std::error_code failed;
        if (target.isFolder && !folder.empty() && !std::filesystem::exists(PathOf(folder), failed)) {
            // Makes one level only, so a missing parent folder is an error. createdFolder lets
            // Abort take back a folder made here, but not one that was there before.
            if (!std::filesystem::create_directory(PathOf(folder), failed)) {
                error = "cannot create the output folder " + folder + ": " + failed.message();
                return false;
            }
            createdFolder = true;
        }
    }
    // Abort removes the temporary file and the new folder; encoder objects already allocated stay
    // until the destructor frees them.
    if (!OpenStream(error)) {
        Abort();
        return false;
    }
    open = true;
    return true;
}

// A PNG sequence needs no encoder or muxer and returns after the write test. For the other kinds
// the order matters: the muxer's flags must be known before the encoder opens, the encoder must be
// open before its parameters are copied to the stream, and every stream must exist before the
// header is written.
bool VideoWriter::OpenStream(std::string& error) {
    if (target.kind == OutputKind::PngSequence) {
        // Frames go through the PNG module, the one PNG writer of the tools.
        description = "PNG sequence, alpha kept";
        // Prove the place is writable before any frame is rendered.
        const std::string probe = TempName(SequenceFrameName(target.pattern, 0));
        const std::uint8_t nothing = 0;
        std::string why;
        if (!WriteFileBytes(probe, target.pattern, &nothing, 0, why)) {
            error = "cannot write the output " + target.pattern + ": " + (errno != 0 ? std::strerror(errno) : why);
            return false;
        }
        // The probe is not listed in tempFrames, so Abort would not find it; it has to go here.
        std::remove(probe.c_str());
        return true;
    }
    const char* codecName = "";
    AVPixelFormat pixelFormat = AV_PIX_FMT_RGBA;
    switch (target.kind) {
        case OutputKind::Mp4:
            // 4:2:0 keeps one colour sample for each 2x2 block of pixels, so an odd side is
            // refused before anything is allocated.
            if (width % 2 != 0 || height % 2 != 0) {
                error = "MP4 (H.264, 4:2:0) needs an even width and height, got " + std::to_string(width) + "x" +
                        std::to_string(height) + ": " + EvenSizeHint(width, height);
                return false;
            }
            // libx264 is an optional part of an FFmpeg build, while mpeg4 is FFmpeg's own encoder.
            // The name chosen here also decides below between a quality setting and a bit rate.
            codecName = FindEncoder("libx264") != nullptr ? "libx264" : "mpeg4";
            pixelFormat = AV_PIX_FMT_YUV420P;
            description = FindEncoder("libx264") != nullptr ? "H.264 (libx264)" : "MPEG-4 part 2 (no libx264 here)";
            break;
        case OutputKind::Mov:
            codecName = "qtrle";
            pixelFormat = AV_PIX_FMT_ARGB;
            description = "QuickTime Animation (qtrle), alpha kept";
            break;
        case OutputKind::WebM:
            if (width % 2 != 0 || height % 2 != 0) {
                error = "WebM (VP9, 4:2:0 with alpha) needs an even width and height, got " + std::to_string(width) +
                        "x" + std::to_string(height) + ": " + EvenSizeHint(width, height);
                return false;
            }
            codecName = "libvpx-vp9";
            pixelFormat = AV_PIX_FMT_YUVA420P;
            description = "VP9 (libvpx-vp9), alpha kept";
            break;
        case OutputKind::PngSequence: break;
    }
    const AVCodec* codec = FindEncoder(codecName);
    if (codec == nullptr) {
        error = std::string("this FFmpeg has no ") + codecName + " encoder for " + target.pattern;
        return false;
    }
    encoder = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (encoder == nullptr || frame == nullptr || packet == nullptr) {
        error = "out of memory opening the encoder";
        return false;
    }
    // Checked before the rate is inverted to make the time base.
    if (!fps.Valid()) {
        error = "the output needs a frame rate";
        return false;
    }
    const AVRational rate = {fps.num, fps.den};
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = pixelFormat;
    // One tick lasts one frame, so a timestamp is simply the frame's index. At 30000/1001 a tick
    // is 1001/30000 s, and frame 30 starts at 1.001 s.
    encoder->time_base = av_inv_q(rate);
    encoder->framerate = rate;
    encoder->thread_count = 0;  // every core, as the ffmpeg program encodes
    if (target.kind == OutputKind::Mp4) {
        // At most 60 frames between key frames, which is 2 seconds at 30 frames per second; this
        // bounds how far a player must decode after a seek.
        encoder->gop_size = 60;
        if (std::strcmp(codecName, "libx264") == 0) {
            av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
            av_opt_set(encoder->priv_data, "crf", "18", 0);
        } else {
            // mpeg4 has no crf option, so its size follows the picture: 1920x1080 gives 16,588,800
            // bits per second. The cast on the first factor makes the whole product 64-bit.
            encoder->bit_rate = static_cast<std::int64_t>(width) * height * 8;
        }
    } else if (target.kind == OutputKind::WebM) {
        av_opt_set(encoder->priv_data, "deadline", "realtime", 0);
        av_opt_set(encoder->priv_data, "cpu-used", "8", 0);
        av_opt_set(encoder->priv_data, "crf", "24", 0);
        // With libvpx, a bit rate of 0 makes crf a constant-quality setting; any other value would
        // act as a limit on it.
        encoder->bit_rate = 0;
    }

    {
        tempPath = TempName(target.pattern);
        // The format follows the real name; the temporary name has no extension it knows.
        const AVOutputFormat* format = av_guess_format(nullptr, target.pattern.c_str(), nullptr);
        int result = avformat_alloc_output_context2(&muxer, format, nullptr, tempPath.c_str());
        if (result < 0 || muxer == nullptr) {
            error = "cannot set up " + target.pattern + " (" + AvError(result) + ")";
            return false;
        }
        // Containers such as MP4 keep the codec's setup data once in the file header, not in the
        // key frames. The encoder reads this flag when it opens, so it must be set before
        // avcodec_open2.
        if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int result = avcodec_open2(encoder, codec, nullptr);
    if (result < 0) {
        error = std::string("cannot open the ") + codecName + " encoder (" + AvError(result) + ")";
        return false;
    }
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // Needs the format and size set just above. This one frame is refilled by each Write.
    if ((result = av_frame_get_buffer(frame, 0)) < 0) {
        error = "out of memory for a frame (" + AvError(result) + ")";
        return false;
    }

    stream = avformat_new_stream(muxer, nullptr);
    if (stream == nullptr) {
        error = "cannot add a video stream to " + target.pattern;
        return false;
    }
    // Only a wish: avformat_write_header may pick another time base, which is why EncodeFrame
    // rescales every packet.
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = rate;
    // Must follow avcodec_open2, since the codec's setup data exists only from then on.
    if ((result = avcodec_parameters_from_context(stream->codecpar, encoder)) < 0) {
        error = "cannot set up " + target.pattern + " (" + AvError(result) + ")";
        return false;
    }
    // Sound that cannot be added is left out (the track says why); the pictures go on.
    if (audio != nullptr && audio->Carried()) audio->AddStream(muxer);
    // The sound stream is added before this point because the header fixes the list of streams.
    if ((result = avio_open(&muxer->pb, tempPath.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = "cannot write the output " + target.pattern + ": " + AvError(result);
        return false;
    }
    if ((result = avformat_write_header(muxer, nullptr)) < 0) {
        error = "cannot start " + target.pattern + " (" + AvError(result) + ")";
        return false;
    }
    return true;
}

// Sends one frame and writes whatever packets are ready. The encoder may hold frames back, so a
// call can yield no packet or several. A null input starts the drain, after which the encoder
// takes no more frames.
bool VideoWriter::EncodeFrame(AVFrame* input, std::string& error) {
    int result = avcodec_send_frame(encoder, input);
    if (result < 0) {
        error = "encoding failed (" + AvError(result) + ")";
        return false;
    }
    while ((result = avcodec_receive_packet(encoder, packet)) == 0) {
        // If the muxer chose 1/15360 for a 1/30 encoder time base, timestamp 3 becomes 1536.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves it blank, so the same packet can be used again
        // without an unref. It also orders pictures and sound by time.
        result = av_interleaved_write_frame(muxer, packet);
        if (result < 0) {
            error = "cannot write " + target.pattern + " (" + AvError(result) + ")";
            return false;
        }
    }
    // EAGAIN means the encoder wants another frame and EOF that it is drained; both are normal
    // ends of the loop.
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        error = "encoding failed (" + AvError(result) + ")";
        return false;
    }
    return true;
}

// rgba must hold width * height * 4 bytes. framesWritten grows only once the frame has been
// encoded or stored, so a failed frame is not counted.
bool VideoWriter::Write(const std::uint8_t* rgba, std::string& error) {
    if (!open || completed) {
        error = "the output is not open";
        return false;
    }
    const auto converting = std::chrono::steady_clock::now();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4u;
    // The encoder reads the frame's rows bottom-up in place, with no copy,
    // where converting changes nothing: an opaque frame is its own straight
    // and composited form, and over black the composite keeps the colour
    // (MP4 has no alpha to keep). PNG rows always need the copy.
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const bool direct = target.kind != OutputKind::PngSequence &&
                        ((target.kind == OutputKind::Mp4 && background == 0) || IsOpaque(rgba, pixelCount));
    // The picture's top row is the last in memory, and a negative step walks back from it. At 4x3
    // a row is 16 bytes, so the rows are read at 32, 16 and 0. A converted copy is top-down
    // already, so it starts at 0 with step +16.
    const std::uint8_t* topRow = rgba + static_cast<std::size_t>(height - 1) * rowBytes;
    std::ptrdiff_t rowStep = -static_cast<std::ptrdiff_t>(rowBytes);
    if (!direct) {
        if (target.kind == OutputKind::Mp4) {
            CompositeTopDown(rgba, width, height, background, straight);
        } else {
            StraightTopDown(rgba, width, height, straight);
        }
        topRow = straight.data();
        rowStep = -rowStep;
    }
    if (target.kind == OutputKind::PngSequence) {
        convertSeconds += SecondsSince(converting);
        const auto encoding = std::chrono::steady_clock::now();
        if (!WriteSequenceFrame(error)) return false;
        encodeSeconds += SecondsSince(encoding);
        ++framesWritten;
        return true;
    }
    // The encoder may still hold a reference to the previous picture's buffer. This call gives the
    // frame a buffer of its own in that case; without it, the new pixels would overwrite a picture
    // still waiting to be encoded.
    int result = av_frame_make_writable(frame);
    if (result < 0) {
        error = "out of memory for a frame";
        return false;
    }
    if (encoder->pix_fmt == AV_PIX_FMT_RGBA) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], topRow + y * rowStep,
                        rowBytes);
        }
    } else {
        // Returns the same converter while the sizes and formats stay the same, so it is built on
        // the first frame and then reused.
        converter = sws_getCachedContext(converter, width, height, AV_PIX_FMT_RGBA, width, height, encoder->pix_fmt,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (converter == nullptr) {
            error = "cannot convert frames for the encoder";
            return false;
        }
        const std::uint8_t* planes[4] = {topRow, nullptr, nullptr, nullptr};
        // swscale accepts a negative stride, which is what turns the picture over without a copy.
        const int strides[4] = {static_cast<int>(rowStep), 0, 0, 0};
        sws_scale(converter, planes, strides, 0, height, frame->data, frame->linesize);
    }
    convertSeconds += SecondsSince(converting);
    const auto encoding = std::chrono::steady_clock::now();
    frame->pts = framesWritten;
    if (!EncodeFrame(frame, error)) return false;
    ++framesWritten;
    // The count has already gone up, so the sound is written up to this frame's end: after the
    // first frame at 25 frames per second, up to 0.04 s.
    if (audio != nullptr && !audio->WriteUntil(fps.TimeOf(framesWritten), error)) return false;
    encodeSeconds += SecondsSince(encoding);
    return true;
}

// When Complete fails, Commit is not tried and the output keeps its temporary name until Abort
// deletes it.
bool VideoWriter::Finish(std::string& error) { return Complete(error) && Commit(error); }

// Once this succeeds, Write and a second Complete are refused. A sequence has nothing to flush, as
// each PNG was written whole in Write.
bool VideoWriter::Complete(std::string& error) {
    if (!open || completed) {
        error = "the output is not open";
        return false;
    }
    if (target.kind != OutputKind::PngSequence) {
        // The null frame brings out the pictures the encoder still holds; they must reach the
        // muxer before the trailer.
        if (!EncodeFrame(nullptr, error)) return false;
        if (audio != nullptr && !audio->Finish(fps.TimeOf(framesWritten), error)) return false;
        int result = av_write_trailer(muxer);
        // Closing flushes buffered bytes, so a full disk may show up only here; the result is
        // checked for that reason. It also nulls pb, which keeps Abort and CloseCodec from closing
        // it again.
        if (result >= 0) result = avio_closep(&muxer->pb);
        if (result < 0) {
            error = "cannot finish " + target.pattern + " (" + AvError(result) + ")";
            return false;
        }
    }
    completed = true;
    return true;
}

bool VideoWriter::Commit(std::string& error) {
    if (!completed || finished) {
        error = "the output is not complete";
        return false;
    }
    if (target.kind == OutputKind::PngSequence) {
        int replaced = 0;
        for (std::size_t i = 0; i < tempFrames.size(); ++i) {
            // Asked before the rename, after which the name would exist in any case.
            replaced += Exists(finalFrames[i]) ? 1 : 0;
            if (std::rename(tempFrames[i].c_str(), finalFrames[i].c_str()) != 0) {
                error = "cannot write " + finalFrames[i] + ": " + std::strerror(errno);
                return false;
            }
            // Counts the frames already in place, so that Abort can find them if a later rename
            // fails.
            ++renamedFrames;
            outputBytes += FileSize(finalFrames[i]);
        }
        tempFrames.clear();
        // Frames past this render's end are an older render's: the sequence
        // on disk must be this render alone.
        int removed = 0;
        // After an earlier render of 100 frames and this one of 80, frames 80 to 99 go and the
        // note says 80 replaced and 20 removed. A file that cannot be removed is left out of the
        // count and does not fail the render.
        for (const std::string& stale : StaleOutputFrames(target, framesWritten)) {
            std::error_code failed;
            removed += std::filesystem::remove(PathOf(stale), failed) ? 1 : 0;
        }
        if (replaced > 0 || removed > 0) {
            replacedNote = "replaced " + std::to_string(replaced) + " earlier frame" + (replaced == 1 ? "" : "s") +
                           " of " + target.pattern;
            if (removed > 0) {
                replacedNote += " and removed " + std::to_string(removed) + " beyond this render's " +
                                std::to_string(framesWritten);
            }
        }
    } else {
        const bool replaced = Exists(target.pattern);
        if (std::rename(tempPath.c_str(), target.pattern.c_str()) != 0) {
            error = "cannot write " + target.pattern + ": " + std::strerror(errno);
            return false;
        }
        if (replaced) replacedNote = "replaced the earlier " + target.pattern;
        outputBytes = FileSize(target.pattern);
        // With the path empty, Abort has no temporary file left to delete.
        tempPath.clear();
    }
    // From here on Abort leaves the renamed frames and the created folder alone.
    finished = true;
    CloseCodec();
    return true;
}

// Works from any state: each step checks that it has something to undo. The file is closed before
// it is deleted, since some systems refuse to delete an open one. The encoder is left to
// CloseCodec.
void VideoWriter::Abort() {
    if (muxer != nullptr && muxer->pb != nullptr) avio_closep(&muxer->pb);
    if (!tempPath.empty()) std::remove(tempPath.c_str());
    tempPath.clear();
    for (const std::string& temp : tempFrames) std::remove(temp.c_str());
    tempFrames.clear();
    // Frames renamed by a Finish that failed half-way go too.
    if (!finished) {
        for (std::size_t i = 0; i < renamedFrames; ++i) std::remove(finalFrames[i].c_str());
        renamedFrames = 0;
    }
    if (createdFolder && !finished) {
        std::error_code failed;
        std::filesystem::remove(PathOf(folder), failed);  // only when empty: nothing of the user's goes
    }
    createdFolder = false;
    // Write and Complete refuse to run from now on.
    open = false;
}

// The number of names recorded so far is the new frame's number, starting at 0. Both lists grow
// together, because Commit pairs them by index.
bool VideoWriter::WriteSequenceFrame(std::string& error) {
    const std::string finalName = SequenceFrameName(target.pattern, static_cast<int>(finalFrames.size()));
    const std::string temp = TempName(finalName);
    if (!WritePngAs(temp, finalName, width, height, straight.data(), false, error)) return false;
    tempFrames.push_back(temp);
    finalFrames.push_back(finalName);
    return true;
}

// Before the first PNG frame there is no real name to give, so the pattern stands in; a single
// frame is shown without a range.
std::string VideoWriter::OutputName() const {
    if (target.kind != OutputKind::PngSequence) return target.pattern;
    if (finalFrames.empty()) return target.pattern;
    if (finalFrames.size() == 1) return finalFrames.front();
    return finalFrames.front() + " .. " + finalFrames.back();
}

}  // namespace vadaz
