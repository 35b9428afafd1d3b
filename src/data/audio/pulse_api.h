#pragma once

// libpulse, loaded at run time rather than linked: it is present wherever Qt's audio goes through PulseAudio
// (Qt Multimedia depends on it) or PipeWire's PulseAudio service, and the program still starts where it is
// not. Only the few calls the capture and the device queries use are resolved.

#if __has_include(<pulse/pulseaudio.h>)
#include <pulse/pulseaudio.h>
#define QUORLIN_HAS_PULSE 1
#endif

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorlin {

#ifdef QUORLIN_HAS_PULSE

struct PulseApi {
    // Plain main loop, run by the caller for short blocking queries.
    decltype(&pa_mainloop_new) mainloopNew = nullptr;
    decltype(&pa_mainloop_get_api) mainloopGetApi = nullptr;
    decltype(&pa_mainloop_prepare) mainloopPrepare = nullptr;
    decltype(&pa_mainloop_poll) mainloopPoll = nullptr;
    decltype(&pa_mainloop_dispatch) mainloopDispatch = nullptr;
    decltype(&pa_mainloop_free) mainloopFree = nullptr;
    // Threaded main loop, for a capture.
    decltype(&pa_threaded_mainloop_new) threadedNew = nullptr;
    decltype(&pa_threaded_mainloop_start) threadedStart = nullptr;
    decltype(&pa_threaded_mainloop_stop) threadedStop = nullptr;
    decltype(&pa_threaded_mainloop_free) threadedFree = nullptr;
    decltype(&pa_threaded_mainloop_lock) threadedLock = nullptr;
    decltype(&pa_threaded_mainloop_unlock) threadedUnlock = nullptr;
    decltype(&pa_threaded_mainloop_wait) threadedWait = nullptr;
    decltype(&pa_threaded_mainloop_signal) threadedSignal = nullptr;
    decltype(&pa_threaded_mainloop_get_api) threadedGetApi = nullptr;
    // Context and introspection.
    decltype(&pa_context_new) contextNew = nullptr;
    decltype(&pa_context_connect) contextConnect = nullptr;
    decltype(&pa_context_get_state) contextGetState = nullptr;
    decltype(&pa_context_set_state_callback) contextSetStateCallback = nullptr;
    decltype(&pa_context_errno) contextErrno = nullptr;
    decltype(&pa_context_get_server_info) contextGetServerInfo = nullptr;
    decltype(&pa_context_get_source_info_list) contextGetSourceInfoList = nullptr;
    decltype(&pa_context_get_source_info_by_name) contextGetSourceInfoByName = nullptr;
    decltype(&pa_context_disconnect) contextDisconnect = nullptr;
    decltype(&pa_context_unref) contextUnref = nullptr;
    decltype(&pa_operation_get_state) operationGetState = nullptr;
    decltype(&pa_operation_unref) operationUnref = nullptr;
    decltype(&pa_strerror) strerror = nullptr;
    // Record streams.
    decltype(&pa_stream_new) streamNew = nullptr;
    decltype(&pa_stream_set_state_callback) streamSetStateCallback = nullptr;
    decltype(&pa_stream_set_read_callback) streamSetReadCallback = nullptr;
    decltype(&pa_stream_set_moved_callback) streamSetMovedCallback = nullptr;
    decltype(&pa_stream_connect_record) streamConnectRecord = nullptr;
    decltype(&pa_stream_get_state) streamGetState = nullptr;
    decltype(&pa_stream_get_device_name) streamGetDeviceName = nullptr;
    decltype(&pa_stream_peek) streamPeek = nullptr;
    decltype(&pa_stream_drop) streamDrop = nullptr;
    decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
    decltype(&pa_stream_unref) streamUnref = nullptr;
};

// The loaded library, or nullptr when libpulse (or one of these calls) is missing.
const PulseApi* pulseApi();

#endif

// One source of the sound server as the device queries report it.
struct PulseSourceInfo {
    QByteArray name; // also the id Qt gives the device
    QString description;
    bool monitor = false; // the monitor of an output: no microphone
};

// What the server reports about its sources, in its own order, and its default source.
struct PulseSourceList {
    QByteArray defaultSource;
    QList<PulseSourceInfo> sources;
};

// Asks the sound server once, blocking for at most `timeoutMs`. Nothing when libpulse is missing, no server
// answers, or it does not answer in time. Each call opens and closes its own connection.
std::optional<PulseSourceList> pulseSourceList(int timeoutMs = 500);

} // namespace quorlin
