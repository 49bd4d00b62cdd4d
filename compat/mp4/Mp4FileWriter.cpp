/*
 * Records an H.264 track and an optional AAC track into an MP4 file through libavformat: a
 * fragmented file while recording, and a plain one at the end. create checks the settings, adds
 * the streams and opens the file, but the header waits for the first video key frame, whose
 * parameter sets become the video decoder configuration; audio that arrives earlier is queued in
 * m_pendingAudio. Every sample then passes through writePacket, which keeps it in its Track until
 * the next sample of that track gives it a duration. finish writes the held samples and the
 * trailer, closes the file and hands it to remuxToPlainMp4; the destructor does the same without
 * the rewrite when finish was not called.
 */
#include "Mp4FileWriter.h"

#include "AnnexB.h"
#include "Mp4Remux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <stdexcept>

namespace mp4 {

namespace {

// Input stamps are in 100 ns units, and video uses a 90 kHz clock, so 0.1 s (1'000'000 input
// units) becomes 9000 ticks.
constexpr AVRational kHundredNanoseconds{1, 10'000'000};
constexpr AVRational kVideoTimeBase{1, 90'000};
// Samples per AAC frame. With the audio time base at the sampling rate, each frame lasts exactly
// this many ticks.
constexpr int kAacFrameSamples = 1024;
// A second of fragments at most in memory: what a killed recording can lose.
constexpr const char *kFragmentDuration = "1000000";
// Audio that arrives before the first video key frame waits for it; more than this is dropped.
constexpr size_t kMaxPendingAudio = 1000;

// Channel count from an AudioSpecificConfig: object type (5 bits, 6 more when 31), sampling
// frequency index (4 bits, a 24-bit rate when 15), channel configuration (4 bits).
int aacChannels(const std::vector<uint8_t> &asc) {
    // The first eight bytes are packed into one big-endian word, with missing bytes as zero, so a
    // short config reads as zero bits and not past its end. The widest path (5+6+4+24+4 = 43 bits)
    // fits.
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = bits << 8 | (i < asc.size() ? asc[i] : 0);
    int pos = 0;
    // take returns the next n bits from the top of the word. Example: leading bits 00010 0100 0010
    // give object type 2, index 4 and channel configuration 2, so the result is 2.
    auto take = [&](int n) {
        const auto v = static_cast<int>((bits >> (64 - pos - n)) & ((1u << n) - 1));
        pos += n;
        return v;
    };
    if (take(5) == 31) take(6);
    if (take(4) == 15) take(24);
    // A channel configuration of 0 comes back as 0, and create then falls back to two channels.
    return take(4);
}

// The buffer is zero-filled and padded by AV_INPUT_BUFFER_PADDING_SIZE, as libav expects of
// extradata, and it is handed to the codec parameters. Returns false only when the allocation
// fails.
bool setExtradata(AVCodecParameters *par, const std::vector<uint8_t> &bytes) {
    par->extradata = static_cast<uint8_t *>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    std::memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = static_cast<int>(bytes.size());
    return true;
}

}  // namespace

Mp4FileWriter::Mp4FileWriter(std::string path) : m_path(std::move(path)) {}

void Mp4FileWriter::PacketDeleter::operator()(AVPacket *packet) const { av_packet_free(&packet); }

// Without finish the file is still ended in order: held samples and the trailer go out and the
// fragmented file stays, but no rewrite is done. After finish, m_context is null and nothing
// happens here.
Mp4FileWriter::~Mp4FileWriter() {
    if (m_context) {
        if (m_headerWritten) {
            writeLastSamples();
            av_write_trailer(m_context);
        }
        avio_closep(&m_context->pb);
        avformat_free_context(m_context);
    }
}

// Each failed step throws through fail. The partly built writer is then destroyed by its
// unique_ptr, which closes and frees whatever context exists; no header has been written yet, so
// no trailer is attempted.
std::unique_ptr<Mp4FileWriter> Mp4FileWriter::create(const std::string &path, const VideoTrackConfig &video,
                                                     const std::optional<AudioTrackConfig> &audio) {
    auto fail = [&](const std::string &step) { throw std::runtime_error(path + ": " + step); };
    if (video.width <= 0 || video.height <= 0 || video.frameRate <= 0) fail("invalid video size or frame rate");
    if (audio && (audio->sampleRate <= 0 || audio->audioSpecificConfig.size() < 2))
        fail("invalid audio sampling rate or decoder configuration");

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<Mp4FileWriter> writer(new Mp4FileWriter(path));
    int rc = avformat_alloc_output_context2(&writer->m_context, nullptr, "mp4", path.c_str());
    if (rc < 0) fail("creating the MP4 muxer: " + avError(rc));
    AVFormatContext *ctx = writer->m_context;

    AVStream *vs = avformat_new_stream(ctx, nullptr);
    if (!vs) fail("adding the video track");
    vs->time_base = kVideoTimeBase;
    vs->avg_frame_rate = AVRational{video.frameRate, 1};
    vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    vs->codecpar->codec_id = AV_CODEC_ID_H264;
    vs->codecpar->width = video.width;
    vs->codecpar->height = video.height;
    vs->codecpar->bit_rate = video.bitRate;
    writer->m_video.stream = vs;
    // The file's last video sample lasts one frame. At 20 fps, 10'000'000 / 20 = 500'000 units,
    // which rescale to 4500 ticks at 90 kHz.
    writer->m_video.lastSampleDuration =
        av_rescale_q(10'000'000 / video.frameRate, kHundredNanoseconds, kVideoTimeBase);

    if (audio) {
        AVStream *as = avformat_new_stream(ctx, nullptr);
        if (!as) fail("adding the audio track");
        // One tick per sample makes every AAC frame 1024 ticks long, the last one included.
        as->time_base = AVRational{1, audio->sampleRate};
        AVCodecParameters *par = as->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_AAC;
        par->sample_rate = audio->sampleRate;
        par->bit_rate = audio->bitRate;
        par->frame_size = kAacFrameSamples;
        const int channels = aacChannels(audio->audioSpecificConfig);
        av_channel_layout_default(&par->ch_layout, channels > 0 ? channels : 2);
        if (!setExtradata(par, audio->audioSpecificConfig)) fail("storing the audio decoder configuration");
        writer->m_audio.emplace();
        writer->m_audio->stream = as;
        writer->m_audio->lastSampleDuration = kAacFrameSamples;
    }

    // The file is opened here, so a path that cannot be written fails in create and not at the
    // first key frame.
    rc = avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) fail("opening the file for writing: " + avError(rc));
    return writer;
}

// Called from writeVideo with the first key frame. Missing parameter sets return Mp4NotWritten
// without marking the writer failed, so a later key frame can try again. A failed header sets
// m_failed, after which every write returns Mp4IoError.
Mp4Result Mp4FileWriter::startFile(std::span<const uint8_t> firstKeyFrame) {
    const std::vector<uint8_t> parameterSets = h264ParameterSets(firstKeyFrame);
    if (parameterSets.empty()) {
        m_error = m_path + ": key frame without sequence and picture parameter sets";
        return Mp4NotWritten;
    }
    if (!setExtradata(m_video.stream->codecpar, parameterSets)) {
        m_error = m_path + ": out of memory storing the video decoder configuration";
        return Mp4IoError;
    }
    AVDictionary *options = nullptr;
    // Fragments start at key frames, and the moov waits for the first fragment's samples.
    // flush_packets pushes each write to the file, which together with the one-second fragment
    // limit bounds what an abrupt end loses.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentDuration, 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    const int rc = avformat_write_header(m_context, &options);
    av_dict_free(&options);
    if (rc < 0) {
        m_failed = true;
        m_error = m_path + ": writing the MP4 header: " + avError(rc);
        return Mp4IoError;
    }
    m_headerWritten = true;
    return Mp4Ok;
}

// Before the header only a key frame is accepted, and that frame starts the file.
Mp4Result Mp4FileWriter::writeVideo(int64_t time, std::span<const uint8_t> accessUnit, bool key) {
    if (m_failed) return Mp4IoError;
    if (!m_headerWritten) {
        if (!key) {
            m_error = m_path + ": video sample before the first key frame";
            return Mp4NotWritten;
        }
        if (Mp4Result r = startFile(accessUnit); r != Mp4Ok) return r;
        // The audio that waited for this frame goes first; its first failure is this call's.
        Mp4Result flushed = Mp4Ok;
        // Every queued frame is written and popped even after a failure, so the queue is empty
        // once the header exists.
        while (!m_pendingAudio.empty()) {
            const Mp4Result r = writePacket(*m_audio, m_pendingAudio.front().time, m_pendingAudio.front().bytes, true);
            if (flushed == Mp4Ok) flushed = r;
            m_pendingAudio.pop_front();
        }
        const Mp4Result written = writePacket(m_video, time, accessUnit, key);
        return flushed != Mp4Ok ? flushed : written;
    }
    return writePacket(m_video, time, accessUnit, key);
}

// Audio for a file without an audio track is refused before anything else, even on a failed
// writer.
Mp4Result Mp4FileWriter::writeAudio(int64_t time, std::span<const uint8_t> frame) {
    if (!m_audio) {
        m_error = m_path + ": audio sample for a file without an audio track";
        return Mp4BadArgument;
    }
    if (m_failed) return Mp4IoError;
    if (!m_headerWritten) {
        // The queue is bounded. From the 1001st waiting frame on, each new frame is refused with
        // Mp4NotWritten, while those already queued stay.
        if (m_pendingAudio.size() >= kMaxPendingAudio) {
            m_error = m_path + ": audio waited too long for the first video key frame";
            return Mp4NotWritten;
        }
        // The span does not own its bytes, so they are copied to outlive this call.
        m_pendingAudio.push_back({time, {frame.begin(), frame.end()}});
        return Mp4Ok;
    }
    return writePacket(*m_audio, time, frame, true);
}

// Converts the stamp to the track's time base and builds a packet. It then writes the sample held
// before it, with the gap between the two as its duration, and holds the new one. A track's first
// sample writes nothing and returns Mp4Ok.
Mp4Result Mp4FileWriter::writePacket(Track &track, int64_t time, std::span<const uint8_t> bytes, bool key) {
    AVStream *st = track.stream;
    // Example: 5'000'000 (half a second) on a 48 kHz audio track gives 24000 ticks.
    int64_t dts = av_rescale_q(time, kHundredNanoseconds, st->time_base);
    // Time stamps must rise strictly; a repeated or backward stamp would be refused.
    if (track.lastDts != INT64_MIN && dts <= track.lastDts) dts = track.lastDts + 1;
    // A stamp of 9000 after 9000 becomes 9001, and a later 8000 also becomes 9001.
    track.lastDts = dts;

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        m_error = m_path + ": out of memory for a sample";
        return Mp4IoError;
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->stream_index = st->index;
    packet->dts = packet->pts = dts;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    // Example: a sample held at 9000 followed by one at 13500 gets 4500 ticks. The new packet
    // replaces the held one whether or not that write succeeded.
    const Mp4Result written = track.held ? writeHeld(track, dts - track.held->dts) : Mp4Ok;
    track.held = std::move(packet);
    return written;
}

// The held packet is moved out of the track, so it is freed here whatever av_write_frame returns.
Mp4Result Mp4FileWriter::writeHeld(Track &track, int64_t duration) {
    std::unique_ptr<AVPacket, PacketDeleter> packet = std::move(track.held);
    packet->duration = duration;
    const int rc = av_write_frame(m_context, packet.get());
    if (rc < 0) {
        m_error = m_path + ": writing a sample: " + avError(rc);
        return Mp4IoError;
    }
    return Mp4Ok;
}

// Video goes before audio. Both are tried, and the first failure is returned, with its text left
// in m_error.
Mp4Result Mp4FileWriter::writeLastSamples() {
    Mp4Result result = Mp4Ok;
    for (Track *track : {&m_video, m_audio ? &*m_audio : nullptr}) {
        if (!track || !track->held) continue;
        const Mp4Result written = writeHeld(*track, track->lastSampleDuration);
        if (result == Mp4Ok) result = written;
    }
    return result;
}

// A second call returns an empty string, since m_context is cleared at the end of the first.
std::string Mp4FileWriter::finish() {
    if (!m_context) return {};
    std::string result;
    // Taken before m_headerWritten is cleared, so the close and rewrite steps know whether the
    // file holds media.
    const bool hadMedia = m_headerWritten;
    if (m_headerWritten) {
        if (writeLastSamples() != Mp4Ok) result = m_error;
        const int rc = av_write_trailer(m_context);
        m_headerWritten = false;
        if (rc < 0 && result.empty()) result = m_path + ": finishing the fragmented file: " + avError(rc);
    } else {
        // Without a header there is nothing to rewrite. The error is returned and the file is only
        // closed.
        result = m_path + ": no video key frame was written; the file holds no media";
    }
    const int closed = avio_closep(&m_context->pb);
    // A close error counts only for a file with media, and only when no earlier error is kept.
    if (closed < 0 && hadMedia && result.empty()) result = m_path + ": closing the fragmented file: " + avError(closed);
    avformat_free_context(m_context);
    m_context = nullptr;
    // The rewrite runs only on a complete fragmented file with no error so far. Its error text, if
    // any, becomes the result.
    if (hadMedia && result.empty()) result = remuxToPlainMp4(m_path);
    return result;
}

}  // namespace mp4
