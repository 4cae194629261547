#include "streaming/media/file_demux.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "streaming/media/audio_codec.h"
#include "streaming/media/avformat_lib.h"
#include "streaming/media/bitstream.h"
#include "foundation/log.h"
#include "streaming/media/video_codec.h"

namespace {

// Samples announced for an audio packet passed through unchanged.
constexpr int PASSTHROUGH_SAMPLES = 1024;
// The SDP line buffer of the file source.
constexpr int FMTP_MAX = 499;

// A name that stays inside the media folder: no folder part, no parent,
// no protocol prefix.
bool plain_file_name(const char *name)
{
    if (!name || !*name || strlen(name) >= 1024)
        return false;
    if (!strcmp(name, ".") || !strcmp(name, ".."))
        return false;
    return !strpbrk(name, "/\\:");
}

bool starts_annexb(const uint8_t *p, int len)
{
    return (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}


} // namespace

CFileDemux::CFileDemux(int loop_nums) : m_nLoopNums(loop_nums) {}

CFileDemux::~CFileDemux()
{
    // What the codecs flush now would reach an owner that is going away.
    m_pCallback = nullptr;
    if (m_pVideoDecoder)
        m_pVideoDecoder->uninit();
    // Decoders first: what they still hold goes to the encoders.
    m_pVideoDecoder.reset();
    m_pAudioDecoder.reset();
    m_pVideoEncoder.reset();
    m_pAudioEncoder.reset();
    closeInput();
}

void CFileDemux::setMediaDir(const char *dir)
{
    snprintf(m_szMediaDir, sizeof(m_szMediaDir), "%s", dir ? dir : "");
}

bool CFileDemux::init(const char *name)
{
    if (!plain_file_name(name)) {
        log_fn(LOG_LVL_ERROR, "not a media file name, %s\r\n", name ? name : "");
        return false;
    }
    snprintf(m_szPath, sizeof(m_szPath), "%s", name);
    closeInput();
    return open();
}

void CFileDemux::closeInput()
{
    // A context exists only when the library loaded.
    if (m_pFormatContext)
        avf_lib()->close_input(&m_pFormatContext);
}

bool CFileDemux::open()
{
    // The file protocol alone: neither a name nor a playlist inside the
    // file can reach the network or another protocol.
    std::string url = "file:";
    if (m_szMediaDir[0])
        url += std::string(m_szMediaDir) + "/";
    url += m_szPath;
    const AVF_LIB *avf = avf_lib();
    if (!avf) {
        log_fn(LOG_LVL_ERROR, "%s not played: no libavformat\r\n", m_szPath);
        return false;
    }
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int ret = avf->open_input(&m_pFormatContext, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        log_fn(LOG_LVL_ERROR, "avformat_open_input failed, %s\r\n", m_szPath);
        m_pFormatContext = nullptr;
        return false;
    }
    avf->find_stream_info(m_pFormatContext, nullptr);

    m_nVideoIndex = m_nAudioIndex = -1;
    int64_t duration = m_pFormatContext->duration != AV_NOPTS_VALUE ? m_pFormatContext->duration : 0;
    for (unsigned i = 0; i < m_pFormatContext->nb_streams; i++) {
        AVStream *st = m_pFormatContext->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            m_nVideoIndex = (int)i;
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_nAudioIndex = (int)i;
        else
            continue;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            duration = std::max(duration, av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
    }
    if (duration > 0)
        m_nDuration = duration / 1000;

    if (m_nVideoIndex < 0)
        return true;
    AVStream *st = m_pFormatContext->streams[m_nVideoIndex];
    const uint8_t *ext = st->codecpar->extradata;
    int ext_len = st->codecpar->extradata_size;
    const char *filter = nullptr;
    m_nNalLength = 0;
    if (st->codecpar->codec_id == AV_CODEC_ID_H264 && ext_len >= 9) {
        if (ext[0] == 1)                                 // avcC
            m_nNalLength = (ext[4] & 3) + 1;
        filter = "h264_mp4toannexb";
    } else if (st->codecpar->codec_id == AV_CODEC_ID_HEVC && ext_len >= 9) {
        if (!starts_annexb(ext, ext_len))                // hvcC
            m_nNalLength = ext_len >= 23 ? (ext[21] & 3) + 1 : 4;
        filter = "hevc_mp4toannexb";
    }
    if (!filter)
        return true;

    // The filter only turns the codec configuration into Annex-B parameter
    // sets; readFrame converts the packets itself.
    const AVBitStreamFilter *bsf = av_bsf_get_by_name(filter);
    if (!bsf)
        return true;
    AVBSFContext *bsfc = nullptr;
    bool ok = av_bsf_alloc(bsf, &bsfc) >= 0 && avcodec_parameters_copy(bsfc->par_in, st->codecpar) >= 0;
    if (ok) {
        bsfc->time_base_in = st->time_base;
        ok = av_bsf_init(bsfc) >= 0 && avcodec_parameters_copy(st->codecpar, bsfc->par_out) >= 0;
    }
    av_bsf_free(&bsfc);
    if (!ok)
        log_fn(LOG_LVL_ERROR, "bitstream filter %s failed\r\n", filter);
    return ok;
}

int CFileDemux::readFrame()
{
    if (!m_pFormatContext)
        return 0;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return 0;
    const AVF_LIB *avf = avf_lib();
    int ret = avf->read_frame(m_pFormatContext, pkt);
    if (ret < 0) {
        av_packet_free(&pkt);
        if (ret == AVERROR_EOF || (m_pFormatContext->pb && avf->at_eof(m_pFormatContext->pb))) {
            m_nPlays++;
            if (m_nPlays < m_nLoopNums) {
                closeInput();
                return open() ? 1 : 0;
            }
        }
        return 0;
    }

    int idx = pkt->stream_index;
    if (idx != m_nVideoIndex && idx != m_nAudioIndex) {
        av_packet_free(&pkt);
        return 1;
    }
    AVStream *st = m_pFormatContext->streams[idx];
    int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (t != AV_NOPTS_VALUE) {
        if (m_pFormatContext->start_time != AV_NOPTS_VALUE)
            t -= av_rescale_q(m_pFormatContext->start_time, AV_TIME_BASE_Q, st->time_base);
        std::atomic_ref<int64_t>(m_nCurPos).store(av_rescale_q(t, st->time_base, AV_TIME_BASE_Q) / 1000,
                                                  std::memory_order_relaxed);
    }

    if (idx == m_nAudioIndex) {
        if (m_pAudioEncoder && m_pAudioDecoder)
            m_pAudioDecoder->decodeData(pkt->data, pkt->size);
        else
            deliver(pkt->data, pkt->size, 1, PASSTHROUGH_SAMPLES, 1);
        av_packet_free(&pkt);
        return 1;
    }

    AVCodecID codec = st->codecpar->codec_id;
    uint8_t *data = pkt->data;
    int len = pkt->size;
    if ((codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) && len > 0) {
        const int n = m_nNalLength;
        if (n > 0) {
            // Length prefixes become start codes: in place where the field
            // is wide enough for one, else into a rebuilt packet.
            if (av_packet_make_writable(pkt) < 0) {
                av_packet_free(&pkt);
                return 1;
            }
            data = pkt->data;
            m_rewrite.clear();
            for (int pos = 0; pos + n <= len;) {
                uint32_t nal = 0;
                for (int i = 0; i < n; i++)
                    nal = (nal << 8) | data[pos + i];
                if (nal < 1 || nal > (uint32_t)(len - pos - n)) {
                    log_print(LOG_LVL_DEBUG, "len=%u, pkt->size=%d\r\n", nal, len);
                    av_packet_free(&pkt);
                    return 1;
                }
                if (n >= 3) {
                    memset(data + pos, 0, n - 1);
                    data[pos + n - 1] = 1;
                } else {
                    static const uint8_t sc[4] = {0, 0, 0, 1};
                    m_rewrite.insert(m_rewrite.end(), sc, sc + 4);
                    m_rewrite.insert(m_rewrite.end(), data + pos + n, data + pos + n + nal);
                }
                pos += n + (int)nal;
            }
            if (n < 3) {
                data = m_rewrite.data();
                len = (int)m_rewrite.size();
            }
        } else if (!starts_annexb(data, len)) {
            log_fn(LOG_LVL_ERROR, "unknown format\r\n");
            av_packet_free(&pkt);
            return 1;
        }
    }
    deliverVideo(data, len, t);
    av_packet_free(&pkt);
    return 1;
}

// Parameter sets go out before the first packet and before the first key
// frame of every run of key frames, unless the packet carries its own. The
// packet is looked at up to its first slice, so access-unit delimiters or
// SEI in front of a key frame do not hide it.
void CFileDemux::deliverVideo(uint8_t *data, int len, int64_t ts)
{
    if (len <= 0)
        return;
    if (m_pVideoDecoder) {
        m_pVideoDecoder->decodeData(data, len, ts);
        return;
    }
    AVCodecParameters *par = m_pFormatContext->streams[m_nVideoIndex]->codecpar;
    bool h265 = par->codec_id == AV_CODEC_ID_HEVC;
    if ((par->codec_id == AV_CODEC_ID_H264 || h265) && par->extradata_size > 8) {
        MEDIA_NAL_SCAN s = media_scan_packet(data, len, h265);
        bool key = media_is_key_type(s.vcl_type, h265);
        bool last_key = m_nLastNalType != 255 && media_is_key_type(m_nLastNalType, h265);
        if (!s.param_sets && !last_key && (key || m_bNeedParamSets))
            deliver(par->extradata, par->extradata_size, 0, 0, 0);
        m_bNeedParamSets = 0;
        if (s.vcl_type >= 0)
            m_nLastNalType = (uint8_t)s.vcl_type;
    }
    deliver(data, len, 0, 0, 1);
}

void CFileDemux::deliver(uint8_t *data, int len, int media, int samples, int frame)
{
    if (m_pCallback)
        m_pCallback(data, len, media, samples, frame, m_pUserdata);
}

void CFileDemux::getAuxSDPLine(char *buf, int size, int payload_type)
{
    size = std::min(size, FMTP_MAX + 1);
    if (m_pVideoEncoder) {
        m_pVideoEncoder->getAuxSDPLine(buf, size, payload_type);
        return;
    }
    if (!m_pFormatContext || m_nVideoIndex < 0)
        return;
    AVCodecParameters *par = m_pFormatContext->streams[m_nVideoIndex]->codecpar;
    media_video_fmtp(buf, size, payload_type, par->codec_id, par->extradata, par->extradata_size, 23);
}

int CFileDemux::videoDecoded(AVFrame *frame, void *demux)
{
    CFileDemux *self = (CFileDemux *)demux;
    return self->m_pVideoEncoder ? self->m_pVideoEncoder->encode(frame) : 0;
}

int CFileDemux::audioDecoded(AVFrame *frame, void *demux)
{
    CFileDemux *self = (CFileDemux *)demux;
    return self->m_pAudioEncoder ? self->m_pAudioEncoder->encode(frame) : 0;
}

void CFileDemux::videoEncoded(uint8_t *data, int len, int info, void *demux)
{
    ((CFileDemux *)demux)->deliver(data, len, 0, 0, info);
}

void CFileDemux::audioEncoded(uint8_t *data, int len, int info, void *demux)
{
    ((CFileDemux *)demux)->deliver(data, len, 1, info, 1);
}
