/*
 * Decodes a recording's picture and sound tracks with FFmpeg and finds the instants where pictures
 * turn dark (flashes) and where loud sound follows quiet (beeps). MeasureSync reads every packet,
 * sends it to its track's decoder, and passes each decoded frame through Drain to TakeFrame, which
 * records onsets in one shared TOnsets; both decoders are flushed after the last packet. Each beep
 * is then paired with its nearest flash to form a mark. Worst gives the largest absolute offset,
 * and DriftPerHour fits a least-squares line of offset against beep time.
 */
#include "SyncMeasure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <memory>

namespace {

// A picture counts as a flash below this mean luma; lessons' pictures are far brighter.
constexpr double DarkLuma = 50;
// A beep starts where the sound exceeds this after this much quiet.
constexpr double LoudLevel = 0.1;
constexpr double QuietBefore = 0.5;
// A flash and a beep further apart than this are not the same mark.
constexpr double PairWindow = 0.9;

// Owns a codec context and frees it when it goes out of scope, so every early return in
// MeasureSync releases what was allocated.
struct TDecoder {
    AVCodecContext *codec = nullptr;
    ~TDecoder() { avcodec_free_context(&codec); }
};

bool OpenDecoder(AVStream *stream, TDecoder &decoder) {
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return false;
    decoder.codec = avcodec_alloc_context3(codec);
    if (!decoder.codec || avcodec_parameters_to_context(decoder.codec, stream->codecpar) < 0) return false;
    decoder.codec->pkt_timebase = stream->time_base;
    return avcodec_open2(decoder.codec, codec, nullptr) == 0;
}

// Averages every fourth pixel of every fourth row of the first plane; a 640 x 480 frame gives 160
// x 120 = 19200 samples. A frame with no pixels gives 0 and so counts as dark.
double MeanLuma(const AVFrame *frame) {
    double sum = 0;
    int64_t count = 0;
    for (int y = 0; y < frame->height; y += 4) {
        const uint8_t *row = frame->data[0] + int64_t(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; x += 4) {
            sum += row[x];
            ++count;
        }
    }
    return count ? sum / double(count) : 0;
}

// Reads sample i of the first channel only: planar formats index plane 0 directly, and interleaved
// ones step by the channel count. Integer samples are divided by 32768 to give about -1 to 1. Any
// other format returns 0, so its sound never yields a beep.
float SampleOf(const AVFrame *frame, int i) {
    switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
        return reinterpret_cast<const float *>(frame->data[0])[i];
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float *>(frame->data[0])[i * frame->ch_layout.nb_channels];
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const int16_t *>(frame->data[0])[i] / 32768.0f;
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t *>(frame->data[0])[i * frame->ch_layout.nb_channels] / 32768.0f;
    default:
        return 0;
    }
}

// Onsets found while decoding.
struct TOnsets {
    std::vector<double> flashes;
    std::vector<double> beeps;
    bool lastDark = true;            // a mark under way when the file begins has no onset in it
    std::optional<double> lastLoud;  // the sound's first sample counts as loud: a beep needs quiet before it
    double videoEnd = 0;
    double soundEnd = 0;
};

void TakeFrame(const AVFrame *frame, const AVStream *stream, TOnsets &onsets) {
    const int64_t pts = frame->best_effort_timestamp;
    // Frames without a timestamp are skipped, both for onsets and for the end times.
    if (pts == AV_NOPTS_VALUE) return;
    const double time = double(pts) * av_q2d(stream->time_base);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        const bool dark = MeanLuma(frame) < DarkLuma;
        // A flash is recorded only where a light frame is followed by a dark one, so a run of dark
        // frames gives one onset.
        if (dark && !onsets.lastDark) onsets.flashes.push_back(time);
        onsets.lastDark = dark;
        // Updated on every frame, so after decoding it holds the end of the last picture with a
        // timestamp.
        onsets.videoEnd = time + double(frame->pkt_duration) * av_q2d(stream->time_base);
    } else {
        const double rate = frame->sample_rate;
        for (int i = 0; i < frame->nb_samples; ++i) {
            const double at = time + i / rate;
            // The first sample seeds lastLoud with its own time, so loud sound in the first 0.5 s
            // cannot count as a beep.
            if (!onsets.lastLoud) onsets.lastLoud = at;
            if (std::fabs(SampleOf(frame, i)) < LoudLevel) continue;
            // If the last loud sample was at 1.0 s and the next is at 3.0 s, then 3.0 - 1.0 >= 0.5
            // and a beep starts at 3.0. The tone's quiet zero crossings are shorter than 0.5 s, so
            // they do not start new beeps.
            if (at - *onsets.lastLoud >= QuietBefore) onsets.beeps.push_back(at);
            onsets.lastLoud = at;
        }
        onsets.soundEnd = time + frame->nb_samples / rate;
    }
}

void Drain(AVCodecContext *codec, AVFrame *frame, const AVStream *stream, TOnsets &onsets) {
    // Collects every frame the decoder has ready and unreferences each one before the next receive
    // reuses `frame`.
    while (avcodec_receive_frame(codec, frame) == 0) {
        TakeFrame(frame, stream, onsets);
        av_frame_unref(frame);
    }
}

}  // namespace

double TSyncReading::Worst() const {
    double worst = 0;
    // Gives 0 when there are no marks.
    for (const TMark &mark : marks) worst = std::max(worst, std::fabs(mark.offset));
    return worst;
}

double TSyncReading::DriftPerHour() const {
    // Computes the slope as (Σto - Σt·Σo/n) / (Σtt - (Σt)²/n), where 3600 turns seconds per second
    // into seconds per hour. Offsets 0 at 0 s and 0.001 at 100 s give 1e-5 × 3600 = 0.036 s per
    // hour. Fewer than two marks, or equal beep times, give 0.
    if (marks.size() < 2) return 0;
    double st = 0, so = 0, stt = 0, sto = 0;
    for (const TMark &mark : marks) {
        st += mark.sound;
        so += mark.offset;
        stt += mark.sound * mark.sound;
        sto += mark.sound * mark.offset;
    }
    const double n = double(marks.size());
    const double spread = stt - st * st / n;
    if (spread <= 0) return 0;
    return (sto - st * so / n) / spread * 3600;
}

std::optional<TSyncReading> MeasureSync(const std::string &path, std::string &error) {
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        error = path + ": cannot be opened as a media file";
        return std::nullopt;
    }
    // Closes the input on every return path, including the early error returns.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> format(
        raw, [](AVFormatContext *c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        error = path + ": its tracks cannot be read";
        return std::nullopt;
    }
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0 || audio < 0) {
        error = path + ": needs a picture track and a sound track";
        return std::nullopt;
    }
    TDecoder videoDecoder, audioDecoder;
    if (!OpenDecoder(format->streams[video], videoDecoder) || !OpenDecoder(format->streams[audio], audioDecoder)) {
        error = path + ": no decoder for its tracks";
        return std::nullopt;
    }
    TOnsets onsets;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    while (av_read_frame(format.get(), packet) >= 0) {
        const bool isVideo = packet->stream_index == video;
        if (isVideo || packet->stream_index == audio) {
            AVCodecContext *codec = isVideo ? videoDecoder.codec : audioDecoder.codec;
            // A packet the decoder rejects is dropped; only after an accepted send are frames
            // drained.
            if (avcodec_send_packet(codec, packet) == 0)
                Drain(codec, frame, format->streams[packet->stream_index], onsets);
        }
        av_packet_unref(packet);
    }
    for (int stream : {video, audio}) {
        AVCodecContext *codec = stream == video ? videoDecoder.codec : audioDecoder.codec;
        // A null packet puts the decoder into draining, so frames it still holds are delivered and
        // their onsets are not lost.
        avcodec_send_packet(codec, nullptr);
        Drain(codec, frame, format->streams[stream], onsets);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);

    TSyncReading reading;
    reading.flashes = int(onsets.flashes.size());
    reading.beeps = int(onsets.beeps.size());
    reading.videoSeconds = onsets.videoEnd;
    reading.soundSeconds = onsets.soundEnd;
    const AVRational rate = format->streams[video]->avg_frame_rate;
    // One picture lasts 1 / avg_frame_rate, so 25/1 gives 0.04 s; the value is 0 when the rate is
    // unknown.
    reading.frameSeconds = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 0;
    // Each beep picks its nearest flash on its own, so one flash can serve several beeps, and a
    // tie keeps the earlier flash. Pairs more than 0.9 s apart give no mark; the offset is flash
    // minus beep.
    for (double beep : onsets.beeps) {
        const double *nearest = nullptr;
        for (const double &flash : onsets.flashes)
            if (!nearest || std::fabs(flash - beep) < std::fabs(*nearest - beep)) nearest = &flash;
        if (nearest && std::fabs(*nearest - beep) <= PairWindow) reading.marks.push_back({beep, *nearest - beep});
    }
    return reading;
}
