/*
 * Carries the sound of an input file into the output, either by copying its packets or by
 * decoding, resampling and encoding them. Plan opens the input and settles which way applies,
 * AddStream then makes the output stream, WriteUntil is called with rising times to keep the sound
 * level with the pictures, and Finish writes the rest. Times are seconds counted from the input's
 * first picture. State owns the FFmpeg objects it opens, and Drop frees them together when the
 * sound cannot or shall not be used. Note words the outcome for the user.
 */
#include "player/media/AudioTrack.h"

#include "player/media/FFmpegHelpers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vadaz {

namespace {

// A frame's start further than this from where the sound has got to is a gap
// (filled with silence) or an overlap (dropped), not timestamp rounding.
constexpr double kGapSeconds = 0.010;
// Packets read while proving the sound decodes before the output is started.
constexpr int kProbePackets = 64;
// Sound ending this much before the pictures is worth saying (more than a
// frame at any usual rate).
constexpr double kShortSeconds = 0.05;

// Three codecs get their usual spelling; others keep FFmpeg's own short name. An id without a
// descriptor still gives readable text, so messages can be built from whatever the input holds.
std::string CodecName(AVCodecID id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    if (descriptor == nullptr) return "an unknown codec";
    std::string name = descriptor->name;
    if (id == AV_CODEC_ID_AAC) name = "AAC";
    if (id == AV_CODEC_ID_OPUS) name = "Opus";
    if (id == AV_CODEC_ID_MP3) name = "MP3";
    return name;
}

std::string ChannelsText(int channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return std::to_string(channels) + " channels";
}

std::string Describe(AVCodecID id, int rate, int channels) {
    return CodecName(id) + " " + std::to_string(rate) + " Hz " + ChannelsText(channels);
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    return text;
}

// The input's first picture, in seconds of its own clock: time 0 for the
// pictures (as the video reader counts them) and so for the sound.
double PictureOrigin(const AVFormatContext* format) {
    // Without a video stream the origin is 0 and the sound keeps the input's own times.
    const int video = av_find_best_stream(const_cast<AVFormatContext*>(format), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return 0.0;
    const AVStream* stream = format->streams[video];
    // start_time counts ticks of the stream's time base: 3003 ticks of 1/90000 are about 0.033 s.
    // A stream without a start time counts as starting at 0.
    return stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0.0;
}

}  // namespace

// Everything opened for one carried sound; freed as one.
struct AudioTrack::State {
    // Opened by Open and closed by the destructor; the streams and codec parameters reached
    // through InStream live as long as it does.
    AVFormatContext* input = nullptr;
    // Negative when the input has no sound, and InStream must not be called then.
    int streamIndex = -1;
    // Time base of the input's sound stream, the unit of its packet and frame timestamps.
    AVRational inBase = {1, 1};
    double origin = 0.0;  // seconds on the input's clock of the first picture
    std::string outputName;

    AVFormatContext* muxer = nullptr;  // the writer's: not ours to free
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    // Tells CopyUntil that a packet read in an earlier call still waits in packet.
    bool havePacket = false;  // copying: packet holds the next one, not yet due
    bool inputEnded = false;
    double writtenEnd = 0.0;  // seconds of sound written
    int damaged = 0;          // packets the decoder refused, silence in their place

    // Encoding only.
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;  // resampled samples not yet encoded
    AVFrame* decoded = nullptr;
    AVFrame* chunk = nullptr;
    AVPacket* encodedPacket = nullptr;
    std::vector<std::uint8_t> silence;   // input-format silence for gaps
    // An array of plane pointers. The samples are one block that starts at converted[0], so that
    // block is freed first and the array after it.
    std::uint8_t** converted = nullptr;  // resampler output
    int convertedCapacity = 0;           // samples per channel in converted
    // The first frame is placed by its exact timestamp; later ones are allowed the slack of
    // kGapSeconds.
    bool placedFirst = false;
    // Counted at the decoder's rate, while samplesOut counts at the encoder's rate; the two are
    // not comparable when the sound is resampled.
    std::int64_t inPosition = 0;  // input samples fed to the resampler, from the origin
    std::int64_t samplesOut = 0;  // output samples handed to the encoder
    // Samples per channel in one chunk. Stays at 1024 unless the encoder asks for a size of its
    // own.
    int frameSize = 1024;

    // Runs for half-opened states too, since Plan may stop after any step. FFmpeg's free functions
    // take a pointer to the pointer and accept one that is null. The stream belongs to the muxer
    // and is left alone.
    ~State() {
        av_packet_free(&packet);
        av_packet_free(&encodedPacket);
        av_frame_free(&decoded);
        av_frame_free(&chunk);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        swr_free(&resampler);
        if (fifo != nullptr) av_audio_fifo_free(fifo);
        if (converted != nullptr) av_freep(&converted[0]);
        av_freep(&converted);
        avformat_close_input(&input);
    }

    AVStream* InStream() const { return input->streams[streamIndex]; }

    // Succeeds for an input without sound as well, with streamIndex negative; the callers test for
    // that before going further.
    bool Open(const std::string& path, std::string& why) {
        int result = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
        // The error code is assigned inside the condition so that the message carries the code of
        // whichever call failed.
        if (result < 0 || (result = avformat_find_stream_info(input, nullptr)) < 0) {
            why = "the input cannot be read for its sound (" + AvError(result) + ")";
            return false;
        }
        streamIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex >= 0) inBase = InStream()->time_base;
        origin = PictureOrigin(input);
        packet = av_packet_alloc();
        if (packet == nullptr) {
            why = "out of memory";
            return false;
        }
        return true;
    }

    // On true, packet holds a reference that the caller must release or hand on before reading
    // again. Packets of other streams are released here. A read error looks the same as the end of
    // the input.
    bool ReadOwnPacket() {
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == streamIndex) return true;
            av_packet_unref(packet);
        }
        return false;
    }

    // Needs Open to have found a sound stream. The parameters go into the context before
    // avcodec_open2, because many decoders need the stream's extra data to start.
    bool OpenDecoder(std::string& why) {
        const AVCodecParameters* parameters = InStream()->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (codec == nullptr) {
            why = "this FFmpeg has no decoder for its sound (" + CodecName(parameters->codec_id) + ")";
            return false;
        }
        decoder = avcodec_alloc_context3(codec);
        decoded = av_frame_alloc();
        if (decoder == nullptr || decoded == nullptr) {
            why = "out of memory";
            return false;
        }
        int result = avcodec_parameters_to_context(decoder, parameters);
        if (result >= 0) result = avcodec_open2(decoder, codec, nullptr);
        if (result < 0) {
            why = "its sound (" + CodecName(parameters->codec_id) + ") cannot be decoded (" + AvError(result) + ")";
            return false;
        }
        return true;
    }

    // ---- copying ------------------------------------------------------------
    // Packets that start before seconds go out as they are, shifted so the
    // first picture is time 0; those wholly before it are left out.
    bool CopyUntil(double seconds, std::string& error) {
        // The origin in ticks of the input: 0.5 s at a time base of 1/48000 is 24000. Shifting
        // whole ticks keeps the spacing between packets exact.
        const std::int64_t shift = std::llround(origin / av_q2d(inBase));
        while (true) {
            if (!havePacket) {
                if (inputEnded || !ReadOwnPacket()) {
                    inputEnded = true;
                    return true;
                }
                havePacket = true;
            }
            // The presentation time decides the place; the decoding time stands in where a packet
            // lacks one.
            const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (stamp == AV_NOPTS_VALUE) {  // cannot be placed: not guessed at
                av_packet_unref(packet);
                havePacket = false;
                continue;
            }
            const double start = (stamp - shift) * av_q2d(inBase);
            // A packet of unknown duration has duration 0, so its end equals its start.
            const double end = start + packet->duration * av_q2d(inBase);
            // Not due yet: havePacket stays true and the next call begins with this packet.
            // Reading on would lose it.
            if (start >= seconds) return true;
            // From here the packet is used up, either dropped or written.
            havePacket = false;
            // With the origin at 0.5 s, a 20 ms packet at 0.47 s ends at -0.01 s and is dropped.
            // One at 0.49 s ends at 0.01 s and is kept whole, with a slightly negative timestamp.
            // A zero duration gives no known end, so such a packet is kept.
            if (end <= 0.0 && packet->duration > 0) {
                av_packet_unref(packet);
                continue;
            }
            if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
            // The muxer may choose another time base when it writes its header, so the output
            // stream's base is read at each packet instead of being assumed equal to the input's.
            av_packet_rescale_ts(packet, inBase, stream->time_base);
            packet->stream_index = stream->index;
            packet->pos = -1;
            writtenEnd = std::max(writtenEnd, end);
            // Takes over the packet's reference and leaves packet blank, so there is no unref here
            // and the next read can reuse it.
            const int result = av_interleaved_write_frame(muxer, packet);
            if (result < 0) {
                error = "cannot write " + outputName + " (" + AvError(result) + ")";
                return false;
            }
        }
    }

    // ---- encoding -----------------------------------------------------------
    bool OpenEncoder(OutputKind kind, std::string& why) {
        // Uses the decoder's rate, format and channels below, so OpenDecoder must have succeeded
        // first.
        const char* name = kind == OutputKind::WebM ? "libopus" : "aac";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (codec == nullptr) {
            why = std::string("this FFmpeg has no ") + name + " encoder";
            return false;
        }
        encoder = avcodec_alloc_context3(codec);
        chunk = av_frame_alloc();
        encodedPacket = av_packet_alloc();
        if (encoder == nullptr || chunk == nullptr || encodedPacket == nullptr) {
            why = "out of memory";
            return false;
        }
        // The input's rate where the encoder takes it, else 48 kHz (Opus's own).
        int rate = decoder->sample_rate;
        if (codec->supported_samplerates != nullptr) {
            bool supported = false;
            for (const int* r = codec->supported_samplerates; *r != 0; ++r) supported = supported || *r == rate;
            // Opus does not take 44100 Hz, so such a sound is resampled to 48000. A list that is
            // absent sets no limit, and the rate stays.
            if (!supported) rate = 48000;
        }
        // Written as mono or stereo: six input channels are mixed down to two by the resampler,
        // and a count of 0 is raised to 1.
        const int channels = std::min(2, std::max(1, decoder->ch_layout.nb_channels));
        av_channel_layout_default(&encoder->ch_layout, channels);
        encoder->sample_rate = rate;
        // The first format the encoder lists; the resampler converts to it, so the decoder's
        // format need not match.
        encoder->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        // One tick per sample, which lets EncodeChunk use its running sample count as the
        // timestamp.
        encoder->time_base = {1, rate};
        // Bits per second by channel: stereo comes to 128000 for WebM and 192000 otherwise.
        encoder->bit_rate = (kind == OutputKind::WebM ? 64000 : 96000) * channels;
        const AVOutputFormat* format = av_guess_format(nullptr, outputName.c_str(), nullptr);
        // Some containers keep the codec's set-up data in their header instead of in the packets.
        // The encoder has to know before it is opened, as that is when it produces the data.
        if (format != nullptr && (format->flags & AVFMT_GLOBALHEADER) != 0) {
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        int result = avcodec_open2(encoder, codec, nullptr);
        if (result < 0) {
            why = std::string("the ") + name + " encoder cannot be opened (" + AvError(result) + ")";
            return false;
        }
        // A frame_size of 0 means that the encoder takes chunks of any length.
        if (encoder->frame_size > 0) frameSize = encoder->frame_size;

        AVChannelLayout inLayout = {};
        // Some inputs give a channel count without saying which channel is which. The resampler
        // needs a real layout, so the usual one for that count is used.
        if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, decoder->ch_layout.nb_channels);
        } else {
            av_channel_layout_copy(&inLayout, &decoder->ch_layout);
        }
        result = swr_alloc_set_opts2(&resampler, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                                     &inLayout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        // The resampler keeps its own copy of the layout.
        av_channel_layout_uninit(&inLayout);
        if (result >= 0) result = swr_init(resampler);
        if (result < 0) {
            why = "its sound cannot be resampled for the " + std::string(name) + " encoder (" + AvError(result) + ")";
            return false;
        }
        // Room for four chunks to begin with; av_audio_fifo_write enlarges the fifo when more
        // arrives.
        fifo = av_audio_fifo_alloc(encoder->sample_fmt, channels, frameSize * 4);
        chunk->format = encoder->sample_fmt;
        chunk->sample_rate = encoder->sample_rate;
        chunk->nb_samples = frameSize;
        av_channel_layout_copy(&chunk->ch_layout, &encoder->ch_layout);
        // av_frame_get_buffer sizes the planes from the format, sample count and layout, so those
        // must be set above first.
        if (fifo == nullptr || av_frame_get_buffer(chunk, 0) < 0) {
            why = "out of memory";
            return false;
        }
        return true;
    }

    // Feeds count input samples (planes as the decoder's format lays them
    // out, or silence when planes is null) through the resampler into the fifo.
    bool Resample(const std::uint8_t* const* planes, int count) {
        const int channels = decoder->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(decoder->sample_fmt) != 0;
        std::vector<const std::uint8_t*> silent;
        if (planes == nullptr && count > 0) {
            // Alignment 1 packs the planes tightly: 1024 stereo float samples take 8192 bytes.
            const int bytes = av_samples_get_buffer_size(nullptr, channels, count, decoder->sample_fmt, 1);
            if (bytes < 0) return false;
            silence.assign(static_cast<std::size_t>(bytes), 0);
            std::vector<std::uint8_t*> pointers(static_cast<std::size_t>(planar ? channels : 1));
            av_samples_fill_arrays(pointers.data(), nullptr, silence.data(), channels, count, decoder->sample_fmt, 1);
            // Needed although the buffer was just zeroed: in unsigned 8-bit sound, silence is the
            // middle value and not 0.
            av_samples_set_silence(pointers.data(), 0, count, channels, decoder->sample_fmt);
            silent.assign(pointers.begin(), pointers.end());
            planes = silent.data();
        }
        // An upper bound for the output, counting samples the resampler kept from earlier calls,
        // so the conversion below has room for all of it.
        const int room = swr_get_out_samples(resampler, count);
        if (room < 0) return false;
        // The buffer grows when a call needs more and is otherwise reused.
        if (room > convertedCapacity) {
            if (converted != nullptr) av_freep(&converted[0]);
            av_freep(&converted);
            if (av_samples_alloc_array_and_samples(&converted, nullptr, encoder->ch_layout.nb_channels, room,
                                                   encoder->sample_fmt, 0) < 0) {
                // The old buffer is gone at this point; a capacity of 0 makes a later call
                // allocate again.
                convertedCapacity = 0;
                return false;
            }
            convertedCapacity = room;
        }
        const int made = swr_convert(resampler, converted, room, const_cast<const std::uint8_t**>(planes), count);
        if (made < 0) return false;
        // Making no samples is a success: the resampler may hold back a short input until more
        // follows.
        return made == 0 || av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), made) == made;
    }

    // Places a decoded frame on the pictures' clock: silence fills a gap
    // before it, samples it shares with what came before (or from before the
    // first picture) are dropped.
    bool Place(const AVFrame* frame) {
        // Positions here are input samples from the first picture. At 48000 Hz a frame stamped 0.6
        // s with the origin at 0.5 s belongs at 4800.
        const int rate = decoder->sample_rate;
        // A frame without a timestamp simply follows the one before it.
        std::int64_t start = inPosition;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            const double seconds = frame->best_effort_timestamp * av_q2d(inBase) - origin;
            const std::int64_t stamped = std::llround(seconds * rate);
            const std::int64_t slack = placedFirst ? std::llround(kGapSeconds * rate) : 0;
            // Within the slack, 480 samples at 48000 Hz, the frame is joined on directly. Without
            // this, rounded timestamps would insert or cut a few samples at many frames and be
            // heard as clicks.
            if (std::llabs(stamped - inPosition) > slack) start = stamped;
        }
        placedFirst = true;
        if (start > inPosition) {
            const std::int64_t gap = start - inPosition;
            for (std::int64_t left = gap; left > 0;) {
                // At most one second at a time, which bounds the silence buffer and keeps the
                // count within an int even for a very long gap.
                const int part = static_cast<int>(std::min<std::int64_t>(left, rate));
                if (!Resample(nullptr, part)) return false;
                left -= part;
            }
            inPosition = start;
        }
        // How much of the frame is already covered. With inPosition 4800, start 3800 and 1024
        // samples, 1000 are skipped and 24 used. A first frame that starts at -480 loses its first
        // 480 in the same way, as inPosition is then 0.
        const std::int64_t skip =
            std::min<std::int64_t>(frame->nb_samples, std::max<std::int64_t>(0, inPosition - start));
        const int count = frame->nb_samples - static_cast<int>(skip);
        // The whole frame lies in time already filled, so the position does not move.
        if (count <= 0) return true;
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) != 0;
        const int channels = frame->ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
        std::vector<const std::uint8_t*> planes(static_cast<std::size_t>(planar ? channels : 1));
        for (std::size_t p = 0; p < planes.size(); ++p) {
            // In planar sound each channel has its own plane, so the offset counts one channel;
            // interleaved sound has them side by side. Skipping 480 samples of 16-bit stereo is
            // 960 bytes per plane, or 1920 bytes interleaved. extended_data also covers more
            // planes than data can hold.
            planes[p] = frame->extended_data[p] + skip * bytes * (planar ? 1 : channels);
        }
        inPosition += count;
        return Resample(planes.data(), count);
    }

    // Decodes until the fifo holds wanted samples or the sound ends.
    bool DecodeUntil(int wanted, std::string& why) {
        // Frames are taken out before another packet goes in, since one packet can yield several
        // frames. On true the fifo may still hold fewer than wanted, when the sound has ended;
        // EncodeUntil checks the size.
        while (av_audio_fifo_size(fifo) < wanted && !inputEnded) {
            int received = avcodec_receive_frame(decoder, decoded);
            if (received == 0) {
                const bool placed = Place(decoded);
                av_frame_unref(decoded);
                if (!placed) {
                    why = "resampling failed";
                    return false;
                }
                continue;
            }
            if (received == AVERROR_EOF) {
                // The resampler's last samples, then nothing more comes.
                if (!Resample(nullptr, 0)) return false;
                // Set once the decoder reports its end and not when the packets run out, because
                // it may still hold delayed frames by then.
                inputEnded = true;
                break;
            }
            // EAGAIN just asks for more input. Other errors count as damage, and the flush clears
            // the decoder's state so it can go on with the next packet. The lost time shows up as
            // a gap at the next timestamped frame, which Place fills with silence.
            if (received != AVERROR(EAGAIN)) {
                ++damaged;
                avcodec_flush_buffers(decoder);
            }
            if (!ReadOwnPacket()) {
                // A null packet starts draining: the next rounds receive the remaining frames and
                // then AVERROR_EOF.
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            // A refused packet is counted and passed over, so one bad packet does not end the
            // sound.
            if (avcodec_send_packet(decoder, packet) < 0) ++damaged;
            av_packet_unref(packet);
        }
        return true;
    }

    // Takes out whatever the encoder has ready, which may be nothing or several packets, and must
    // follow each send so that the encoder can accept more.
    bool WritePackets(std::string& error) {
        int result = 0;
        while ((result = avcodec_receive_packet(encoder, encodedPacket)) == 0) {
            // Packets come stamped in samples; the muxer expects the output stream's own time
            // base.
            av_packet_rescale_ts(encodedPacket, encoder->time_base, stream->time_base);
            encodedPacket->stream_index = stream->index;
            result = av_interleaved_write_frame(muxer, encodedPacket);
            if (result < 0) {
                error = "cannot write " + outputName + " (" + AvError(result) + ")";
                return false;
            }
        }
        // EAGAIN means that the encoder wants more samples, AVERROR_EOF that the flush is
        // complete. Both are the normal way out of the loop.
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
            error = "encoding the sound of " + outputName + " failed (" + AvError(result) + ")";
            return false;
        }
        return true;
    }

    bool EncodeChunk(int count, std::string& error) {
        // The encoder may still hold a reference to the chunk's buffers from the previous send;
        // this gives the chunk new ones in that case, so the samples read below do not overwrite
        // sound in use.
        if (av_frame_make_writable(chunk) < 0) {
            error = "out of memory encoding the sound";
            return false;
        }
        const int got = av_audio_fifo_read(fifo, reinterpret_cast<void**>(chunk->data), count);
        const bool smallLast = (encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        chunk->nb_samples = got;
        // Encoders that insist on full frames get the rest as silence: with 300 samples left of
        // 1024, 724 are added.
        if (got < frameSize && !smallLast) {
            av_samples_set_silence(chunk->data, got, frameSize - got, encoder->ch_layout.nb_channels,
                                   encoder->sample_fmt);
            chunk->nb_samples = frameSize;
        }
        chunk->pts = samplesOut;
        // Counts real samples without the padding, so writtenEnd gives the length of the sound and
        // not of the chunks.
        samplesOut += got;
        writtenEnd = static_cast<double>(samplesOut) / encoder->sample_rate;
        const int result = avcodec_send_frame(encoder, chunk);
        // Restored before the error check, because the chunk is reused and av_frame_make_writable
        // sizes a new buffer by this count. A short last frame would otherwise leave it too small.
        chunk->nb_samples = frameSize;
        if (result < 0) {
            error = "encoding the sound of " + outputName + " failed (" + AvError(result) + ")";
            return false;
        }
        return WritePackets(error);
    }

    // Whole chunks up to seconds; with last, the part-chunk to it too and the
    // encoder's flush. A sound that breaks off just ends there.
    bool EncodeUntil(double seconds, bool last, std::string& error) {
        // The limit in output samples. At 48000 Hz, 0.04 s is 1920: with chunks of 1024, one is
        // encoded and the other 896 wait for a later call, or go out as a part-chunk when last is
        // set.
        const std::int64_t limit = std::llround(seconds * encoder->sample_rate);
        while (samplesOut < limit) {
            const int wanted = static_cast<int>(std::min<std::int64_t>(frameSize, limit - samplesOut));
            if (wanted < frameSize && !last) break;
            std::string why;
            if (!DecodeUntil(wanted, why)) {
                // Later calls then skip decoding and can use only what the fifo still holds.
                inputEnded = true;  // keep what was made; the note says nothing more came
                break;
            }
            const int have = std::min(wanted, av_audio_fifo_size(fifo));
            if (have <= 0) break;
            // The sound has ended within this chunk. The remainder stays in the fifo for the last
            // call, as a short frame may be sent only at the end.
            if (have < wanted && !last) break;
            if (!EncodeChunk(have, error)) return false;
        }
        if (!last) return true;
        // A null frame tells the encoder to give up the packets it has been holding back; no more
        // frames can follow it.
        if (avcodec_send_frame(encoder, nullptr) < 0) return true;
        return WritePackets(error);
    }
};

AudioTrack::AudioTrack() = default;
AudioTrack::~AudioTrack() = default;

// Frees the input, codecs and buffers at once but leaves source as it is, so Note can still say
// what the sound was.
void AudioTrack::Drop(Fate why, const std::string& because) {
    state.reset();
    fate = why;
    reason = because;
}

// The checks run from cheap to costly, and each one that fails ends in Drop with its own fate.
// Planning again starts afresh, since the earlier state, reason and source are cleared first.
void AudioTrack::Plan(const std::string& inputPath, OutputKind kind, const std::string& outputName, bool wanted) {
    state.reset();
    reason.clear();
    source.clear();
    if (inputPath.empty()) return Drop(Fate::NoInput, "");
    if (IsSequencePattern(inputPath)) return Drop(Fate::NoSound, "");
    state = std::make_unique<State>();
    state->outputName = outputName;
    std::string why;
    if (!state->Open(inputPath, why)) return Drop(Fate::Unusable, why);
    if (state->streamIndex < 0) return Drop(Fate::NoSound, "");
    const AVCodecParameters* parameters = state->InStream()->codecpar;
    // Described before the choice to leave it out, so that the notes for LeftOut and NotWritten
    // can name the sound.
    source = Describe(parameters->codec_id, parameters->sample_rate, parameters->ch_layout.nb_channels);
    if (!wanted) return Drop(Fate::LeftOut, "");
    if (kind == OutputKind::PngSequence) return Drop(Fate::NotWritten, "");
    // Sound that this FFmpeg can decode must prove it does, copied or not: a
    // stream whose packets or set-up are broken is left out, not written
    // into the output as if it were sound. One it has no decoder for can
    // only be copied as it is.
    if (avcodec_find_decoder(parameters->codec_id) != nullptr && !Decodes(inputPath, why)) {
        return Drop(Fate::Unusable, why);
    }
    const AVOutputFormat* format = av_guess_format(nullptr, outputName.c_str(), nullptr);
    // The container is guessed from the output's name. An answer of 1 means that it holds this
    // codec, and the packets are then copied without loss; any other answer leads to encoding.
    if (format != nullptr && avformat_query_codec(format, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
        fate = Fate::Copied;
        return;
    }
    // The order counts: OpenEncoder takes its rate and channels from the opened decoder. Copying
    // needs neither.
    if (!state->OpenDecoder(why) || !state->OpenEncoder(kind, why)) return Drop(Fate::Unusable, why);
    fate = Fate::Encoded;
}

// Decodes the first packets of the sound (in an opening of its own, so the
// real one still starts at the beginning) until a frame comes out.
bool AudioTrack::Decodes(const std::string& inputPath, std::string& why) {
    // A local State, so its input and decoder are closed on return whatever the outcome.
    State probe;
    if (!probe.Open(inputPath, why) || probe.streamIndex < 0 || !probe.OpenDecoder(why)) return false;
    bool decodes = false;
    int lastError = 0;
    // Several packets may be needed, as some decoders give out their first frame late and a
    // damaged one at the start is allowed for. The probe ends at the first frame, after
    // kProbePackets or at the end of the input.
    for (int read = 0; read < kProbePackets && !decodes && probe.ReadOwnPacket(); ++read) {
        lastError = avcodec_send_packet(probe.decoder, probe.packet);
        av_packet_unref(probe.packet);
        if (lastError < 0) continue;
        lastError = avcodec_receive_frame(probe.decoder, probe.decoded);
        decodes = lastError == 0;
        av_frame_unref(probe.decoded);
    }
    if (!decodes) {
        // EAGAIN is left out of the message: it says that the decoder was still waiting for data,
        // which would not explain anything to the user.
        why = "its sound (" + CodecName(probe.InStream()->codecpar->codec_id) + ") cannot be decoded" +
              (lastError < 0 && lastError != AVERROR(EAGAIN) ? " (" + AvError(lastError) + ")" : "");
    }
    return decodes;
}

// Call it after Plan and before the muxer writes its header, since the header lists the streams.
// False means that the output goes on without sound, and is not an error for the pictures.
bool AudioTrack::AddStream(AVFormatContext* muxer) {
    if (!Carried()) return false;
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    if (stream == nullptr) {
        Drop(Fate::Unusable, "the output has no room for a sound stream");
        return false;
    }
    int result = 0;
    if (fate == Fate::Copied) {
        result = avcodec_parameters_copy(stream->codecpar, state->InStream()->codecpar);
        // The tag names the codec in the input's container and may be wrong in another. With 0 the
        // muxer picks its own.
        stream->codecpar->codec_tag = 0;
        // A wish that the muxer may change; the writing code reads the stream's time base again
        // for each packet.
        stream->time_base = state->inBase;
    } else {
        result = avcodec_parameters_from_context(stream->codecpar, state->encoder);
        stream->time_base = state->encoder->time_base;
    }
    if (result < 0) {
        Drop(Fate::Unusable, "its sound cannot be set up in the output (" + AvError(result) + ")");
        return false;
    }
    // Set last, once the stream is fully described: WriteUntil and Finish take a null stream as
    // nothing to write.
    state->muxer = muxer;
    state->stream = stream;
    return true;
}

// True also when there is no sound to write, so callers need no test of their own; false comes
// with error filled in. When encoding, the sound can lag behind seconds by less than a chunk.
bool AudioTrack::WriteUntil(double seconds, std::string& error) {
    if (!Carried() || state->stream == nullptr) return true;
    if (fate == Fate::Copied) return state->CopyUntil(seconds, error);
    return state->EncodeUntil(seconds, false, error);
}

bool AudioTrack::Finish(double seconds, std::string& error) {
    if (!Carried() || state->stream == nullptr) return true;
    // Kept for Note, which compares it with the end of the written sound.
    pictureEnd = seconds;
    // Copied packets need no flush here, so this is the same call as in WriteUntil; encoding
    // passes last to empty the fifo and the encoder.
    if (fate == Fate::Copied) return state->CopyUntil(seconds, error);
    return state->EncodeUntil(seconds, true, error);
}

std::string AudioTrack::Note() const {
    switch (fate) {
        case Fate::NoInput: return "none (the demo clip has no sound)";
        case Fate::NoSound: return "none: the input has no sound";
        case Fate::LeftOut: return source + ", left out (--no-audio)";
        case Fate::NotWritten: return source + ", not written: a PNG sequence holds no sound";
        case Fate::Unusable:
            // The source is unknown when the input could not even be opened, and the text then
            // starts with the reason.
            return (source.empty() ? std::string() : source + ", ") + "not written: " + reason +
                   "; the pictures are rendered without it";
        case Fate::Copied:
        case Fate::Encoded: break;
    }
    std::string text = source;
    if (fate == Fate::Copied) {
        text += ", copied";
    } else if (state != nullptr && state->encoder != nullptr) {
        text += ", encoded as " +
                Describe(state->encoder->codec_id, state->encoder->sample_rate, state->encoder->ch_layout.nb_channels);
    }
    if (state == nullptr) return text;
    text += ", " + Seconds(state->writtenEnd);
    // More than a frame's worth short of the pictures: the input's sound ended first.
    if (pictureEnd > 0.0 && state->writtenEnd < pictureEnd - kShortSeconds) {
        text += " (the input's sound ends " + Seconds(pictureEnd - state->writtenEnd) + " before the pictures)";
    }
    if (state->damaged > 0) {
        text +=
            "; " + std::to_string(state->damaged) + " damaged packet" + (state->damaged == 1 ? "" : "s") + " skipped";
    }
    return text;
}

}  // namespace vadaz
