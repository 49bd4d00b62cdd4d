// The H.264 and AAC cores against libavcodec's decoders.
#include "AacEncoder.h"
#include "H264Encoder.h"
#include "Yuy2Pictures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <stdexcept>

namespace {

// A moving picture: diagonal luma ramp and chroma bands that shift by `t` pixels per frame.
std::vector<uint8_t> movingPicture(int w, int h, int t) {
    // Luma runs 16 + 0..219, inside video range, and shifts 4 levels a frame; U alternates in
    // 32-pixel columns that move 2 pixels a frame, V in fixed 32-pixel rows.
    std::vector<uint8_t> p(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            uint8_t *q = &p[(size_t(y) * w + x) * 2];
            // Bytes 0 and 2 are the two lumas of a pair, 1 and 3 its shared U and V.
            q[0] = uint8_t(16 + (x + y + 4 * t) % 220);
            q[2] = uint8_t(16 + (x + 1 + y + 4 * t) % 220);
            q[1] = uint8_t(((x + 2 * t) / 32) % 2 ? 90 : 170);
            q[3] = uint8_t((y / 32) % 2 ? 100 : 150);
        }
    return p;
}

// Owns one libavcodec decoder context with a reusable frame and packet, freed by the destructor in
// reverse order of creation.
class Decoder {
public:
    explicit Decoder(AVCodecID id, const std::vector<uint8_t> &extradata = {}) {
        const AVCodec *codec = avcodec_find_decoder(id);
        m_ctx = avcodec_alloc_context3(codec);
        if (!extradata.empty()) {
            // libavcodec requires extradata to be followed by AV_INPUT_BUFFER_PADDING_SIZE zero
            // bytes, which av_mallocz provides; avcodec_free_context frees the buffer with the
            // context.
            m_ctx->extradata = static_cast<uint8_t *>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(extradata.begin(), extradata.end(), m_ctx->extradata);
            m_ctx->extradata_size = int(extradata.size());
        }
        // A codec that does not open throws, failing the test before any decoding.
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) throw std::runtime_error("decoder");
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_ctx);
    }
    // Decodes one packet; returns the frames that came out right away.
    std::vector<AVFrame *> decode(std::span<const uint8_t> bytes) {
        // A new packet for each call, filled from the bytes and unreferenced once sent, so the
        // caller's span need not outlive the call.
        av_new_packet(m_packet, int(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), m_packet->data);
        avcodec_send_packet(m_ctx, m_packet);
        av_packet_unref(m_packet);
        std::vector<AVFrame *> out;
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) out.push_back(av_frame_clone(m_frame));
        return out;
    }
    AVCodecContext *m_ctx = nullptr;

private:
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
};

// Finds Annex B start codes 00 00 01 and keeps the low five bits of the following byte, the NAL
// unit type; a four-byte 00 00 00 01 matches at its last three bytes.
std::vector<int> nalTypes(std::span<const uint8_t> au) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            types.push_back(au[i + 3] & 0x1f);
            // Together with the loop's own increment, this moves i onto the byte after the header
            // byte.
            i += 2;
        }
    return types;
}

}  // namespace

TEST(H264Encoder, OneDecodableAccessUnitPerPictureInOrderWithRegularKeyFrames) {
    constexpr int kW = 320, kH = 240, kCount = 90;
    filters::H264Encoder encoder({kW, kH, 20, 800});
    // With at most 40 frames between key frames, 90 pictures hold at least three key frames (0,
    // then by 39, then by 79).
    ASSERT_LE(encoder.keyInterval(), 40);
    Decoder decoder(AV_CODEC_ID_H264);
    int lastKey = 0;
    for (int i = 0; i < kCount; ++i) {
        const auto picture = movingPicture(kW, kH, i);
        // The stride is two bytes a pixel, the length of a YUY2 line.
        const auto packet = encoder.encode(picture.data(), kW * 2);
        ASSERT_FALSE(packet.bytes.empty()) << "frame " << i;
        // The first picture is a key frame, and key frames are at most keyInterval apart.
        if (packet.key) lastKey = i;
        EXPECT_TRUE(i > 0 || packet.key);
        EXPECT_LT(i - lastKey, encoder.keyInterval()) << "frame " << i;
        const auto types = nalTypes(packet.bytes);
        if (packet.key) {
            // Types 7, 8 and 5 are SPS, PPS and IDR slice: a key frame carries its parameter sets
            // so a decoder can start there.
            EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end()) << "SPS on key frame " << i;
            EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end()) << "PPS on key frame " << i;
            EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "IDR slice " << i;
        }
        auto frames = decoder.decode(packet.bytes);
        // Exactly one frame out for each packet in, so the encoder must produce no delayed or
        // reordered pictures.
        ASSERT_EQ(frames.size(), 1u) << "picture " << i << " must decode at once";
        AVFrame *f = frames[0];
        EXPECT_EQ(f->width, kW);
        EXPECT_EQ(f->height, kH);
        // Luma PSNR against the input.
        double squared = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The decoded Y plane is read with its own linesize; the input's luma sits at the
                // even bytes of each YUY2 pair.
                const int d = int(f->data[0][y * f->linesize[0] + x]) - picture[(size_t(y) * kW + x) * 2];
                squared += d * d;
            }
        // PSNR = 10 log10(255² / mean squared error); the 1e-9 floor keeps an exact match finite,
        // and 28 dB allows a mean squared error up to about 103.
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / (kW * kH), 1e-9));
        EXPECT_GT(psnr, 28.0) << "frame " << i;
        av_frame_free(&f);
    }
}

TEST(H264Encoder, RefusesUnusableSettings) {
    // Zero width, the odd width 321, and zero in the third or the fourth setting must each make
    // the constructor throw.
    const filters::H264Settings bad[] = {{0, 240, 20, 800}, {321, 240, 20, 800}, {320, 240, 0, 800}, {320, 240, 20, 0}};
    for (const auto &s : bad) EXPECT_THROW(filters::H264Encoder{s}, std::runtime_error) << s.width << "x" << s.height;
}

TEST(AacEncoder, LcFramesWithConfigRisingTimesAndTheToneDecodesBack) {
    constexpr int kRate = 44100, kChannels = 2;
    filters::AacEncoder encoder({kRate, kChannels, 96000});
    const auto &asc = encoder.audioSpecificConfig();
    ASSERT_GE(asc.size(), 2u);
    // The AudioSpecificConfig starts with a 5-bit object type, where 2 is AAC-LC.
    EXPECT_EQ(asc[0] >> 3, 2) << "AAC-LC object type";
    // The 4-bit frequency index spans two bytes, the low three bits of byte 0 and the top bit of
    // byte 1; index 4 is 44100 Hz.
    EXPECT_EQ(((asc[0] & 7) << 1) | (asc[1] >> 7), 4) << "44100 Hz index";
    // The next four bits are the channel configuration.
    EXPECT_EQ((asc[1] >> 3) & 15, kChannels);

    // 2 s of a 1 kHz tone in 441-frame chunks (10 ms, like a capture buffer), starting at 5 s.
    constexpr int64_t kStart = 50'000'000;
    std::vector<std::pair<std::vector<uint8_t>, int64_t>> out;
    auto sink = [&](std::span<const uint8_t> f, int64_t t) {
        out.emplace_back(std::vector<uint8_t>(f.begin(), f.end()), t);
    };
    std::vector<int16_t> chunk(441 * kChannels);
    // 200 chunks of 441 frames make 88200 frames a channel; stamps advance by 441 / 44100 s =
    // 100000 units of 100 ns.
    for (int c = 0; c < 200; ++c) {
        for (int i = 0; i < 441; ++i) {
            const double s = 0.5 * std::sin(2 * M_PI * 1000 * (c * 441 + i) / kRate);
            for (int ch = 0; ch < kChannels; ++ch) chunk[size_t(i) * kChannels + ch] = int16_t(s * 32767);
        }
        encoder.encode(chunk.data(), 441, kStart + int64_t(c) * 100'000, sink);
    }
    encoder.flush(sink);
    ASSERT_GE(out.size(), 86u);  // 88200 samples / 1024
    // An AAC frame is 1024 samples, 1024 * 10^7 / 44100 = 232199.5 units, so the priming frame is
    // stamped that far before kStart.
    EXPECT_NEAR(out.front().second, kStart - 1024 * 10'000'000.0 / kRate, 1) << "the priming frame comes first";
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_NEAR(out[i].second - out[i - 1].second, 1024 * 10'000'000.0 / kRate, 2) << "frame " << i;

    Decoder decoder(AV_CODEC_ID_AAC, asc);
    double tone = 0, total = 0;
    int decoded = 0;
    for (auto &[bytes, time] : out)
        for (AVFrame *f : decoder.decode(bytes)) {
            // Reads channel 0 as floats, the planar float layout this cast assumes.
            const auto *left = reinterpret_cast<const float *>(f->data[0]);
            // Correlate with 1 kHz (Goertzel-style) from the second frame on (after priming).
            if (decoded++ > 2) {
                double re = 0, im = 0, energy = 0;
                for (int i = 0; i < f->nb_samples; ++i) {
                    re += left[i] * std::cos(2 * M_PI * 1000 * i / kRate);
                    im += left[i] * std::sin(2 * M_PI * 1000 * i / kRate);
                    energy += left[i] * left[i];
                }
                // For a sine of amplitude A over N samples, 2|X|²/N and the energy are both about
                // N A² / 2, so their ratio nears 1 when the frame is the tone.
                tone += 2 * (re * re + im * im) / f->nb_samples;
                total += energy;
            }
            av_frame_free(&f);
        }
    EXPECT_GT(decoded, 80);
    // Over 90 per cent of the decoded energy must lie in the 1 kHz tone.
    EXPECT_GT(tone / total, 0.9) << "the decoded sound is the 1 kHz tone";
}

// A frame's stamp is the time of the first sound its decoding gives back (the priming frame
// included), so a player that plays each frame at its stamp plays every sound when it was heard.
TEST(AacEncoder, StampsSayWhenTheDecodedSoundWasHeard) {
    constexpr int kRate = 44100, kChannels = 1;
    filters::AacEncoder encoder({kRate, kChannels, 96000});
    constexpr int64_t kStart = 30'000'000;
    constexpr int kClickFrame = 20000;  // a burst of tone starts here, after silence
    std::vector<std::pair<std::vector<uint8_t>, int64_t>> out;
    auto sink = [&](std::span<const uint8_t> f, int64_t t) {
        out.emplace_back(std::vector<uint8_t>(f.begin(), f.end()), t);
    };
    std::vector<int16_t> chunk(441);
    for (int c = 0; c < 100; ++c) {
        for (int i = 0; i < 441; ++i) {
            const int n = c * 441 + i;
            // Silence until frame 20000, then a tone of amplitude 16000 (about 0.49 of full
            // scale), over 100 chunks, one second in all.
            chunk[size_t(i)] = n >= kClickFrame ? int16_t(16000 * std::sin(2 * M_PI * 1000 * n / kRate)) : 0;
        }
        encoder.encode(chunk.data(), 441, kStart + int64_t(c) * 100'000, sink);
    }
    encoder.flush(sink);

    Decoder decoder(AV_CODEC_ID_AAC, encoder.audioSpecificConfig());
    double onset = -1;
    for (auto &[bytes, time] : out)
        for (AVFrame *f : decoder.decode(bytes)) {
            const auto *samples = reinterpret_cast<const float *>(f->data[0]);
            for (int i = 0; i < f->nb_samples && onset < 0; ++i)
                if (std::fabs(samples[i]) > 0.1) onset = double(time) / 1e7 + double(i) / kRate;
            av_frame_free(&f);
        }
    ASSERT_GE(onset, 0) << "the tone decodes";
    // The tone starts 20000 / 44100 = 0.4535 s after kStart's 3 s, and the decoded onset must land
    // within 2 ms of that.
    EXPECT_NEAR(onset, kStart / 1e7 + double(kClickFrame) / kRate, 0.002);
}
