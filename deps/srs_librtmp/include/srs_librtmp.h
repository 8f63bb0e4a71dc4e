/*
 * A small RTMP client with the SRS librtmp calling interface.
 *
 * One handle is one client connection: create it from an rtmp:// URL, set the
 * time-outs, handshake, connect the application, then publish or play. Every
 * network wait is bounded by the receive or send time-out of the handle.
 * Buffers handed out by srs_rtmp_read_packet are allocated with malloc and
 * freed by the caller with free; buffers handed to srs_rtmp_write_packet must
 * come from malloc and are owned (and freed) by the library from then on.
 */
#ifndef SRS_LIBRTMP_H
#define SRS_LIBRTMP_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* srs_rtmp_t;

/* Message types returned by srs_rtmp_read_packet and accepted by
 * srs_rtmp_write_packet. Command messages keep their RTMP type (20). */
#define SRS_RTMP_TYPE_AUDIO 8
#define SRS_RTMP_TYPE_VIDEO 9
#define SRS_RTMP_TYPE_SCRIPT 18
#define SRS_RTMP_TYPE_COMMAND 20

/* Result codes. 0 is success. */
#define ERROR_SUCCESS 0
#define ERROR_SOCKET_CREATE 1000
#define ERROR_SOCKET_CONNECT 1001
#define ERROR_SOCKET_READ 1002
#define ERROR_SOCKET_WRITE 1003
#define ERROR_SOCKET_TIMEOUT 1004
#define ERROR_SOCKET_CLOSED 1005
#define ERROR_SYSTEM_DNS_RESOLVE 1006
#define ERROR_RTMP_URL 2001
#define ERROR_RTMP_HANDSHAKE 2002
#define ERROR_RTMP_CHUNK 2003
#define ERROR_RTMP_AMF0 2004
#define ERROR_RTMP_COMMAND 2005
#define ERROR_RTMP_STATE 2006
#define ERROR_RTMP_ARGUMENT 2007
/* The peer passed a bound of the chunk reader: too many chunk streams in
 * progress or too many bytes buffered for unfinished messages. The
 * connection is closed. */
#define ERROR_RTMP_CHUNK_LIMIT 2008
#define ERROR_CODEC_DEMUX 3001
#define ERROR_CODEC_TOO_MANY_UNITS 3002
#define ERROR_H264_API_NO_PREFIXED 3042
#define ERROR_H264_DROP_BEFORE_SPS_PPS 3043
#define ERROR_H264_DUPLICATED_SPS 3044
#define ERROR_H264_DUPLICATED_PPS 3045
#define ERROR_AAC_REQUIRED_ADTS 3046
#define ERROR_AAC_ADTS_HEADER 3047

/* Default receive and send time-out of a new handle, in milliseconds. */
#define SRS_DEFAULT_TIMEOUT_MS 30000

/* Creates a handle for an rtmp://host[:port]/app[/...]/stream URL. Null when
 * the URL is not an rtmp:// URL with a host. Nothing is connected yet. */
srs_rtmp_t srs_rtmp_create(const char* url);
/* Closes the connection (if any) and frees the handle. Null is ignored. */
void srs_rtmp_destroy(srs_rtmp_t rtmp);
/* Receive and send time-outs in milliseconds (each > 0). Applies to every
 * later network wait, including one in progress on another call's next wait. */
int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recv_timeout_ms, int send_timeout_ms);
/* Most bytes the chunk reader buffers for unfinished messages on this
 * connection, across all chunk streams (> 0; SRS_DEFAULT_MAX_BUFFERED_BYTES
 * unless set). A peer that passes it makes the read fail with
 * ERROR_RTMP_CHUNK_LIMIT. */
#define SRS_DEFAULT_MAX_BUFFERED_BYTES (32 * 1024 * 1024)
int srs_rtmp_set_max_buffered_bytes(srs_rtmp_t rtmp, int64_t bytes);

/* srs_rtmp_dns_resolve + srs_rtmp_connect_server + srs_rtmp_do_simple_handshake. */
int srs_rtmp_handshake(srs_rtmp_t rtmp);
int srs_rtmp_dns_resolve(srs_rtmp_t rtmp);
int srs_rtmp_connect_server(srs_rtmp_t rtmp);
int srs_rtmp_do_simple_handshake(srs_rtmp_t rtmp);

/* connect command for the URL's application; waits for its _result. */
int srs_rtmp_connect_app(srs_rtmp_t rtmp);
/* createStream + play of the URL's stream; returns once the play is sent. */
int srs_rtmp_play_stream(srs_rtmp_t rtmp);
/* createStream + publish (live) of the URL's stream; returns once the publish
 * is sent. The server's onStatus reply is read with srs_rtmp_read_packet. */
int srs_rtmp_publish_stream(srs_rtmp_t rtmp);

/* Reads the next audio, video, script or command message. Protocol control
 * messages are answered internally and not returned. On success *data holds
 * *size bytes from malloc (null when empty), owned by the caller. */
int srs_rtmp_read_packet(srs_rtmp_t rtmp, char* type, uint32_t* timestamp, char** data, int* size);
/* Sends one message; takes ownership of data (from malloc) in every case. */
int srs_rtmp_write_packet(srs_rtmp_t rtmp, char type, uint32_t timestamp, char* data, int size);

/* Closes the connection; the handle may be destroyed or set up again. */
void srs_rtmp_disconnect_server(srs_rtmp_t rtmp);

/* Writes H.264 Annex-B data (one or more NAL units with 3- or 4-byte start
 * codes). SPS and PPS are kept and sent as the AVC sequence header when they
 * change; the other units of one call go out as one video tag. Returns
 * ERROR_H264_DROP_BEFORE_SPS_PPS for pictures before any sequence header,
 * ERROR_H264_DUPLICATED_SPS/PPS for a repeated parameter set (the rest of
 * the call is still sent); the data stays owned by the caller. */
int srs_h264_write_raw_frames(srs_rtmp_t rtmp, char* frames, int frames_size, uint32_t dts, uint32_t pts);
int srs_h264_is_dvbsp_error(int error_code);
int srs_h264_is_duplicated_sps_error(int error_code);
int srs_h264_is_duplicated_pps_error(int error_code);

/* Writes one audio frame. AAC (sound_format 10) must be given with ADTS
 * headers (one or more frames); the AudioSpecificConfig is sent whenever it
 * changes. Other formats are sent as they are. The data stays the caller's. */
int srs_audio_write_raw_frame(srs_rtmp_t rtmp, char sound_format, char sound_rate, char sound_size, char sound_type,
                              char* frame, int frame_size, uint32_t timestamp);

#ifdef __cplusplus
}
#endif

#endif /* SRS_LIBRTMP_H */
