// Small test clips written straight with FFmpeg's libraries, with what real
// footage carries and our writer never makes: a display matrix (phones), a
// pixel aspect ratio (anamorphic), an index up front (so a cut-off file still
// promises every frame), sound (AAC or PCM, or a stream no decoder opens).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace vadaz::testing {

struct ClipRecipe {
    int width = 32;
    int height = 16;
    int frames = 4;
    AVRational rate = {10, 1};
    int turnClockwise = 0;  // degrees a player must turn the picture
    AVRational pixelAspect = {1, 1};
    bool indexFirst = false;  // the index (moov) before the frames
    // Draws frame n as straight RGBA8, rows top-down; default: grey n*16.
    std::function<void(int, std::vector<std::uint8_t>&)> draw;
    // Sound as long as the pictures, mono at 48 kHz, when tone is set: the
    // sample (-1..1) at t seconds.
    std::function<float(double)> tone;
    enum class Sound { Aac, Pcm, Unreadable };  // Unreadable: AAC whose set-up no decoder accepts
    Sound sound = Sound::Aac;
};

// Encodes the recipe's tone into stream (AAC, or 16-bit PCM) through muxer.
inline std::string WriteTone(AVFormatContext* muxer, AVStream* stream, AVCodecContext* encoder,
                             const ClipRecipe& recipe) {
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::string failed;
    const int rate = encoder->sample_rate;
    const int chunk = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    const std::int64_t total = static_cast<std::int64_t>(recipe.frames) * rate * recipe.rate.den / recipe.rate.num;
    frame->format = encoder->sample_fmt;
    frame->sample_rate = rate;
    frame->nb_samples = chunk;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) failed = "sound frame";
    for (std::int64_t at = 0; failed.empty(); at += chunk) {
        const bool flush = at >= total;
        if (!flush) {
            av_frame_make_writable(frame);
            frame->nb_samples = static_cast<int>(std::min<std::int64_t>(chunk, total - at));
            for (int i = 0; i < frame->nb_samples; ++i) {
                const float value = recipe.tone(static_cast<double>(at + i) / rate);
                if (encoder->sample_fmt == AV_SAMPLE_FMT_S16) {
                    reinterpret_cast<std::int16_t*>(frame->data[0])[i] = static_cast<std::int16_t>(value * 32767.0f);
                } else {
                    reinterpret_cast<float*>(frame->data[0])[i] = value;
                }
            }
            frame->pts = at;
        }
        if (avcodec_send_frame(encoder, flush ? nullptr : frame) < 0) failed = "sound encode";
        while (failed.empty() && avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(muxer, packet) < 0) failed = "sound write";
        }
        if (flush) break;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return failed;
}

// Writes the track header's matrix as a phone does for a picture to be
// turned clockwise by degrees: [cos sin; -sin cos] in 16.16, w = 1.0 in 2.30.
// Byte for byte, so the test does not lean on how a muxer spells rotation.
inline std::string SetTrackMatrix(const std::string& path, int degrees) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string tag = "tkhd";
    const auto found = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    if (found == bytes.end()) return "no track header";
    const std::size_t box = static_cast<std::size_t>(found - bytes.begin()) - 4;
    const bool version1 = bytes[box + 8] == 1;
    const std::size_t matrix = box + (version1 ? 60 : 48);
    const double radians = degrees * std::acos(-1.0) / 180.0;
    const std::int32_t c = static_cast<std::int32_t>(std::lround(std::cos(radians))) * 0x10000;
    const std::int32_t s = static_cast<std::int32_t>(std::lround(std::sin(radians))) * 0x10000;
    const std::int32_t values[9] = {c, s, 0, -s, c, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) {
        const auto value = static_cast<std::uint32_t>(values[i]);
        for (int b = 0; b < 4; ++b) bytes[matrix + i * 4 + b] = static_cast<char>(value >> (24 - 8 * b));
    }
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file ? "" : "cannot patch the track header";
}

// A .mov of PNG-coded frames. Answers an empty string or what failed.
inline std::string WriteClip(const std::string& path, const ClipRecipe& recipe) {
    AVFormatContext* muxer = nullptr;
    if (avformat_alloc_output_context2(&muxer, nullptr, "mov", path.c_str()) < 0) return "no mov muxer";
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::string failed;
    auto check = [&](bool ok, const char* what) {
        if (!ok && failed.empty()) failed = what;
        return ok;
    };
    encoder->width = recipe.width;
    encoder->height = recipe.height;
    encoder->pix_fmt = AV_PIX_FMT_RGBA;
    encoder->time_base = av_inv_q(recipe.rate);
    encoder->sample_aspect_ratio = recipe.pixelAspect;
    if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (check(avcodec_open2(encoder, codec, nullptr) >= 0, "png encoder") &&
        check(avcodec_parameters_from_context(stream->codecpar, encoder) >= 0, "stream parameters")) {
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = recipe.rate;
        stream->sample_aspect_ratio = recipe.pixelAspect;
    }
    // Sound, set up before the header.
    AVCodecContext* soundEncoder = nullptr;
    AVStream* soundStream = nullptr;
    if (recipe.tone && failed.empty()) {
        const bool pcm = recipe.sound == ClipRecipe::Sound::Pcm;
        const AVCodec* soundCodec = avcodec_find_encoder(pcm ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_AAC);
        soundEncoder = avcodec_alloc_context3(soundCodec);
        soundEncoder->sample_rate = 48000;
        soundEncoder->sample_fmt = pcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&soundEncoder->ch_layout, 1);
        soundEncoder->time_base = {1, 48000};
        soundEncoder->bit_rate = pcm ? 0 : 128000;
        if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0) soundEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        soundStream = avformat_new_stream(muxer, nullptr);
        if (check(avcodec_open2(soundEncoder, soundCodec, nullptr) >= 0, "sound encoder") &&
            check(avcodec_parameters_from_context(soundStream->codecpar, soundEncoder) >= 0, "sound parameters")) {
            soundStream->time_base = soundEncoder->time_base;
            if (recipe.sound == ClipRecipe::Sound::Unreadable) {
                // An audio object type no decoder knows, in place of the real set-up.
                AVCodecParameters* parameters = soundStream->codecpar;
                if (parameters->extradata_size >= 2) parameters->extradata[0] = parameters->extradata[1] = 0xFF;
            }
        }
    }
    AVDictionary* options = nullptr;
    if (recipe.indexFirst) av_dict_set(&options, "movflags", "faststart", 0);
    if (failed.empty() && check(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0, "open file") &&
        check(avformat_write_header(muxer, &options) >= 0, "header")) {
        frame->format = AV_PIX_FMT_RGBA;
        frame->width = recipe.width;
        frame->height = recipe.height;
        check(av_frame_get_buffer(frame, 0) >= 0, "frame");
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(recipe.width) * recipe.height * 4u);
        for (int n = 0; n <= recipe.frames && failed.empty(); ++n) {
            const bool flush = n == recipe.frames;
            if (!flush) {
                if (recipe.draw) {
                    recipe.draw(n, rgba);
                } else {
                    for (std::size_t i = 0; i < rgba.size(); ++i)
                        rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(n * 16);
                }
                av_frame_make_writable(frame);
                for (int y = 0; y < recipe.height; ++y) {
                    std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                                rgba.data() + static_cast<std::size_t>(y) * recipe.width * 4u,
                                static_cast<std::size_t>(recipe.width) * 4u);
                }
                frame->pts = n;
            }
            if (!check(avcodec_send_frame(encoder, flush ? nullptr : frame) >= 0, "encode")) break;
            while (avcodec_receive_packet(encoder, packet) == 0) {
                av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
                packet->stream_index = stream->index;
                check(av_interleaved_write_frame(muxer, packet) >= 0, "write");
            }
        }
        if (soundStream != nullptr && failed.empty()) {
            const std::string sound = WriteTone(muxer, soundStream, soundEncoder, recipe);
            check(sound.empty(), "sound");
        }
        check(av_write_trailer(muxer) >= 0, "trailer");
    }
    avcodec_free_context(&soundEncoder);
    av_dict_free(&options);
    if (muxer->pb != nullptr) avio_closep(&muxer->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avformat_free_context(muxer);
    if (failed.empty() && recipe.turnClockwise != 0) failed = SetTrackMatrix(path, recipe.turnClockwise);
    return failed;
}

}  // namespace vadaz::testing
