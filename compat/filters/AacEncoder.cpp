/*
 * Encodes interleaved 16-bit PCM with libavcodec's AAC encoder. encode converts the samples to
 * planar floats and gathers them into one frame of the codec's frame size. sendFrame submits that
 * frame with a pts counted in samples and records the capture time of its first sample. drain maps
 * each packet's pts back to a capture time through those records before calling the sink. flush
 * pads and submits the last partial frame, then ends the stream.
 */
#include "AacEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <stdexcept>
#include <string>

namespace filters {

AacEncoder::AacEncoder(const AacSettings &s) : m_settings(s) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw std::runtime_error("AAC encoder: libavcodec has no AAC encoder");
    m_codec = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_codec || !m_frame || !m_packet) throw std::runtime_error("AAC encoder: out of memory");
    m_codec->sample_rate = s.sampleRate;
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&m_codec->ch_layout, s.channels);
    m_codec->bit_rate = s.bitRate;
    m_codec->profile = FF_PROFILE_AAC_LOW;
    m_codec->time_base = {1, s.sampleRate};
    // The decoder configuration goes to the container, not into every frame.
    m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m_codec, codec, nullptr) < 0)
        throw std::runtime_error("AAC encoder: refused " + std::to_string(s.sampleRate) + " Hz, " +
                                 std::to_string(s.channels) + " channels, " + std::to_string(s.bitRate) + " bit/s");
    // The AudioSpecificConfig exists only in extradata once avcodec_open2 succeeded with the
    // global-header flag.
    m_config.assign(m_codec->extradata, m_codec->extradata + m_codec->extradata_size);
    // The frame holds exactly the codec's frame size, which is known only after the codec is
    // opened.
    m_frame->nb_samples = m_codec->frame_size;
    m_frame->format = m_codec->sample_fmt;
    av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
    m_frame->sample_rate = s.sampleRate;
    if (av_frame_get_buffer(m_frame, 0) < 0) throw std::runtime_error("AAC encoder: out of memory");
}

AacEncoder::~AacEncoder() {
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
}

void AacEncoder::encode(const int16_t *samples, int frames, int64_t time, const Sink &sink) {
    const int channels = m_settings.channels;
    for (int i = 0; i < frames;) {
        if (m_filled == 0) {
            if (av_frame_make_writable(m_frame) < 0) throw std::runtime_error("AAC encoder: out of memory");
            // A new frame's time is that of its first sample. Input stamped 0 at 48000 Hz, with
            // the frame starting at sample 480 of this call, gives 480 * 10'000'000 / 48000 =
            // 100000.
            m_frameTime = time + int64_t(i) * 10'000'000 / m_settings.sampleRate;
        }
        const int take = std::min(frames - i, m_frame->nb_samples - m_filled);
        for (int ch = 0; ch < channels; ++ch) {
            // Deinterleaves into planar floats scaled to [-1, 1): -32768 becomes -1.0 and 16384
            // becomes 0.5.
            auto *plane = reinterpret_cast<float *>(m_frame->data[ch]) + m_filled;
            const int16_t *in = samples + size_t(i) * channels + ch;
            for (int k = 0; k < take; ++k) plane[k] = in[size_t(k) * channels] * (1.0f / 32768.0f);
        }
        m_filled += take;
        i += take;
        if (m_filled == m_frame->nb_samples) sendFrame(sink);
    }
}

void AacEncoder::sendFrame(const Sink &sink) {
    // The pts counts samples, because the time base is 1/sampleRate.
    m_frame->pts = m_samplesSent;
    m_times.emplace_back(m_samplesSent, m_frameTime);
    m_samplesSent += m_frame->nb_samples;
    m_filled = 0;
    if (avcodec_send_frame(m_codec, m_frame) < 0) throw std::runtime_error("AAC encoder: a frame was refused");
    drain(sink);
}

void AacEncoder::drain(const Sink &sink) {
    while (avcodec_receive_packet(m_codec, m_packet) == 0) {
        // A packet's pts is where its decoded sound starts: the encoder's priming puts the
        // first one before the first input sample. Stamping it with the time of its input frame
        // instead would make every sound play one frame late.
        const int64_t framePts = m_packet->pts;
        while (m_times.size() > 1 && m_times[1].first <= framePts) m_times.pop_front();
        // With the record (0, t) and a packet at pts -1024 at 44100 Hz, the time is t - 232199.
        const int64_t time =
            m_times.front().second + (framePts - m_times.front().first) * 10'000'000 / m_settings.sampleRate;
        sink({m_packet->data, static_cast<size_t>(m_packet->size)}, time);
        av_packet_unref(m_packet);
    }
}

void AacEncoder::flush(const Sink &sink) {
    if (m_filled > 0) {
        for (int ch = 0; ch < m_settings.channels; ++ch) {
            auto *plane = reinterpret_cast<float *>(m_frame->data[ch]);
            std::fill(plane + m_filled, plane + m_frame->nb_samples, 0.0f);
        }
        sendFrame(sink);
    }
    // A null frame tells the encoder that no input follows, so it gives back the packets it held.
    // The return value is not checked.
    avcodec_send_frame(m_codec, nullptr);
    drain(sink);
}

}  // namespace filters
