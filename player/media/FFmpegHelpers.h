// Small FFmpeg helpers shared by every reader: the text for an error code, for
// one-line messages, and opening the decoder of a container's video stream.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace vadaz {

inline std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Reads the stream info of an opened container, picks its best video stream
// and opens a decoder for it. On failure answers false with why in one phrase;
// codec may then hold a context the caller frees with the rest. With
// throughput, the decoder works on several frames at once on every core, as
// the ffmpeg program does (the frames are the same; they come out a few frames
// later, which a file does not mind and a camera would).
inline bool OpenVideoDecoder(AVFormatContext* format, int& streamIndex, AVCodecContext*& codec, std::string& why,
                             bool throughput = false) {
    int result = avformat_find_stream_info(format, nullptr);
    if (result < 0) {
        why = AvError(result);
        return false;
    }
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) {
        why = "no video stream";
        return false;
    }
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) {
        why = "out of memory";
        return false;
    }
    if ((result = avcodec_parameters_to_context(codec, format->streams[streamIndex]->codecpar)) < 0) {
        why = AvError(result);
        return false;
    }
    codec->thread_count = 0;  // as many as there are cores
    codec->thread_type = throughput ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
    if ((result = avcodec_open2(codec, decoder, nullptr)) < 0) {
        why = AvError(result);
        return false;
    }
    return true;
}

}  // namespace vadaz
