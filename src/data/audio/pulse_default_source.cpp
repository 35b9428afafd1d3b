#include "data/audio/pulse_default_source.h"

#if __has_include(<pulse/pulseaudio.h>)
#include <pulse/pulseaudio.h>
#define QUORLIN_HAS_PULSE 1
#endif

#include <QDeadlineTimer>
#include <QLibrary>

namespace quorlin {

#ifdef QUORLIN_HAS_PULSE
namespace {

// libpulse is loaded at run time rather than linked: it is present wherever Qt's audio goes through
// PulseAudio (Qt Multimedia depends on it), and the program still starts where it is not.
struct PulseApi {
    decltype(&pa_mainloop_new) mainloopNew = nullptr;
    decltype(&pa_mainloop_get_api) mainloopGetApi = nullptr;
    decltype(&pa_mainloop_prepare) mainloopPrepare = nullptr;
    decltype(&pa_mainloop_poll) mainloopPoll = nullptr;
    decltype(&pa_mainloop_dispatch) mainloopDispatch = nullptr;
    decltype(&pa_mainloop_free) mainloopFree = nullptr;
    decltype(&pa_context_new) contextNew = nullptr;
    decltype(&pa_context_connect) contextConnect = nullptr;
    decltype(&pa_context_get_state) contextGetState = nullptr;
    decltype(&pa_context_get_server_info) contextGetServerInfo = nullptr;
    decltype(&pa_context_disconnect) contextDisconnect = nullptr;
    decltype(&pa_context_unref) contextUnref = nullptr;
    decltype(&pa_operation_unref) operationUnref = nullptr;
    bool ok = false;

    PulseApi() {
        QLibrary lib(QStringLiteral("pulse"), 0);
        if (!lib.load()) return;
        auto get = [&lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.resolve(name));
            return fn != nullptr;
        };
        ok = get(mainloopNew, "pa_mainloop_new") && get(mainloopGetApi, "pa_mainloop_get_api") &&
             get(mainloopPrepare, "pa_mainloop_prepare") && get(mainloopPoll, "pa_mainloop_poll") &&
             get(mainloopDispatch, "pa_mainloop_dispatch") && get(mainloopFree, "pa_mainloop_free") &&
             get(contextNew, "pa_context_new") && get(contextConnect, "pa_context_connect") &&
             get(contextGetState, "pa_context_get_state") &&
             get(contextGetServerInfo, "pa_context_get_server_info") &&
             get(contextDisconnect, "pa_context_disconnect") && get(contextUnref, "pa_context_unref") &&
             get(operationUnref, "pa_operation_unref");
    }
};

const PulseApi& pulseApi() {
    static const PulseApi api;
    return api;
}

struct Answer {
    QByteArray name;
    bool done = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* answer = static_cast<Answer*>(data);
    if (info && info->default_source_name) answer->name = info->default_source_name;
    answer->done = true;
}

} // namespace

QByteArray pulseDefaultSourceName(int timeoutMs) {
    const PulseApi& pa = pulseApi();
    if (!pa.ok) return {};
    pa_mainloop* loop = pa.mainloopNew();
    if (!loop) return {};
    Answer answer;
    pa_context* context = pa.contextNew(pa.mainloopGetApi(loop), "Quorlin");
    if (context && pa.contextConnect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const QDeadlineTimer deadline(timeoutMs);
        pa_operation* query = nullptr;
        while (!answer.done) {
            const pa_context_state_t state = pa.contextGetState(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            if (state == PA_CONTEXT_READY && !query) {
                query = pa.contextGetServerInfo(context, &onServerInfo, &answer);
                if (!query) break;
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || pa.mainloopPrepare(loop, int(left * 1000)) < 0 || pa.mainloopPoll(loop) < 0 ||
                pa.mainloopDispatch(loop) < 0)
                break;
        }
        if (query) pa.operationUnref(query);
        pa.contextDisconnect(context);
    }
    if (context) pa.contextUnref(context);
    pa.mainloopFree(loop);
    return answer.name;
}

#else

QByteArray pulseDefaultSourceName(int) {
    return {};
}

#endif

} // namespace quorlin
