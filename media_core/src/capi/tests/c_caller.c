/* An outside C caller of the media core's flat API. It loads
 * libYaloMediaCoreSDK.so, resolves each function by its decorated name (from
 * the generated yalo_c_symbols.h), declares the C signatures itself and
 * prints one line per result, for the test that runs it:
 *
 *   c_caller device <library> <work folder> <service base URL>
 *       device lists and defaults, preview on the default camera, a 5 s MP4
 *       recording, the voice test, release twice.
 *   c_caller rtmp <library> <work folder> <service base URL>
 *       an RTMP room: start-up, RTMP publish for 4 s, unpublish, release.
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "yalo_c_symbols.h"

/* ---- the records, as the caller declares them ---- */

struct RoomConfig {
    void* extVideoSource;
    void* extAudioSource;
    void* extVideoRender;
    char spkId[512];
    char micId[512];
    char camId[512];
    int32_t videoProfile;
    int32_t audioProfile;
    int32_t samplesPerSec;
    int32_t videoFps;
    int32_t videoBitrate;
    int32_t resetVideoBitrate;
    int32_t keyFramePeriod;
    int32_t audioChannels;
    int32_t audioBitrate;
    void* eventHandler;
    int32_t roomMode;
    int32_t renderVideoFormat;
    void* livePlayerCallback;
    bool bVideoCrop;
    int32_t videoWidth;
    int32_t videoHeight;
    int32_t customizeWidth;
    int32_t customizeHeight;
    char msgHttpServer[512];
    char apiServer[512];
    char recordStartServer[512];
    char uploadLogServer[512];
    char dotHttpServer[512];
    char backupApiServers[512];
    int32_t reserved;
    char extraInfo[512];
    int64_t StartTime;
    int64_t EndTime;
    int32_t RecordSaveDay;
    bool bTest;
    bool bRecord;
    bool bMirror;
    bool bDeviceTest;
    bool bPlaybackRecord;
    bool bPrepareLesson;
    bool useYaloRtc;
    char tag[512];
};
_Static_assert(offsetof(struct RoomConfig, eventHandler) == 1600, "RoomConfig layout");
_Static_assert(offsetof(struct RoomConfig, extraInfo) == 4720, "RoomConfig layout");
_Static_assert(offsetof(struct RoomConfig, tag) == 5259, "RoomConfig layout");
_Static_assert(sizeof(struct RoomConfig) == 5776, "RoomConfig layout");

struct DeviceInfo {
    char id[512];
    char name[512];
};

typedef void (*result_fn)(int, const char*);
typedef void (*record_stop_fn)(int, int, const char*);
typedef void (*number_fn)(int);
typedef void (*line_fn)(const char*);

/* ---- the functions ---- */

static struct {
    void (*initSdk)(const char*, const char*, uint64_t, const char*, int32_t, struct RoomConfig*, result_fn,
                    const char*, const char*);
    void (*initDeviceSdk)(struct RoomConfig*, result_fn, const char*);
    void (*releaseSdk)(result_fn);
    void (*releaseDeviceSdk)(result_fn);
    void (*setLogSink)(line_fn);
    void (*printMsgToLog)(const char*);
    const char* (*getVersion)(void);
    struct DeviceInfo* (*getCameraList)(int*);
    struct DeviceInfo* (*getMicList)(int*);
    struct DeviceInfo* (*getSpkList)(int*);
    const char* (*getDefaultCamera)(void);
    const char* (*getDefaultMic)(void);
    const char* (*getDefaultSpk)(void);
    void (*startPreview)(result_fn);
    void (*stopPreview)(void);
    void (*startRecordMp4)(char*, result_fn);
    void (*stopRecordMp4)(record_stop_fn);
    bool (*startMicTest)(const char*, number_fn);
    void (*stopMicTest)(void);
    void (*publishRTMP)(result_fn);
    void (*unPublishRTMP)(result_fn);
} api;

static void* library;

static void* resolve(const char* symbol) {
    void* fn = dlsym(library, symbol);
    if (!fn) {
        fprintf(stderr, "c_caller: %s is not exported\n", symbol);
        exit(2);
    }
    return fn;
}

#define RESOLVE(name) *(void**)(&api.name) = resolve(YALO_C_SYM_##name)

static void loadApi(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "c_caller: %s\n", dlerror());
        exit(2);
    }
    RESOLVE(initSdk);
    RESOLVE(initDeviceSdk);
    RESOLVE(releaseSdk);
    RESOLVE(releaseDeviceSdk);
    RESOLVE(setLogSink);
    RESOLVE(printMsgToLog);
    RESOLVE(getVersion);
    RESOLVE(getCameraList);
    RESOLVE(getMicList);
    RESOLVE(getSpkList);
    RESOLVE(getDefaultCamera);
    RESOLVE(getDefaultMic);
    RESOLVE(getDefaultSpk);
    RESOLVE(startPreview);
    RESOLVE(stopPreview);
    RESOLVE(startRecordMp4);
    RESOLVE(stopRecordMp4);
    RESOLVE(startMicTest);
    RESOLVE(stopMicTest);
    RESOLVE(publishRTMP);
    RESOLVE(unPublishRTMP);
}

/* ---- answers: the callbacks run on the engine's threads ---- */

static pthread_mutex_t answerLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t answerCond = PTHREAD_COND_INITIALIZER;
static char answers[16][600];
static int answerCount;

static void addAnswer(const char* kind, int code, const char* text) {
    pthread_mutex_lock(&answerLock);
    if (answerCount < 16) {
        snprintf(answers[answerCount++], sizeof(answers[0]), "%s %d %s", kind, code, text ? text : "(null)");
    }
    pthread_cond_broadcast(&answerCond);
    pthread_mutex_unlock(&answerLock);
}

/* Prints the next answer, or "none" after ms; the answer is removed. */
static void nextAnswer(char* out, size_t size, int ms) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&answerLock);
    while (answerCount == 0) {
        if (pthread_cond_timedwait(&answerCond, &answerLock, &until) != 0) break;
    }
    if (answerCount == 0) {
        snprintf(out, size, "none");
    } else {
        snprintf(out, size, "%s", answers[0]);
        memmove(answers[0], answers[1], sizeof(answers[0]) * (size_t)(answerCount - 1));
        --answerCount;
    }
    pthread_mutex_unlock(&answerLock);
    printf("answer %s\n", out);
    fflush(stdout);
}

static void onInit(int code, const char* text) { addAnswer("init", code, text); }
static void onPreview(int code, const char* text) { addAnswer("preview", code, text); }
static void onRecord(int code, const char* text) { addAnswer("record", code, text); }
static void onRecordStop(int code, int value, const char* text) {
    (void)value;
    addAnswer("recordstop", code, text);
}
static void onPublish(int code, const char* text) { addAnswer("publish", code, text); }
static void onUnpublish(int code, const char* text) { addAnswer("unpublish", code, text); }
static void onRelease(int code, const char* text) { addAnswer("release", code, text); }

static atomic_int logLines;
static atomic_int electronLines;
static void onLogLine(const char* line) {
    atomic_fetch_add(&logLines, 1);
    if (line && strstr(line, "== electron == c_caller")) atomic_fetch_add(&electronLines, 1);
}

static atomic_int micLevels;
static atomic_int micPeak;
static void onMicLevel(int level) {
    atomic_fetch_add(&micLevels, 1);
    if (level > atomic_load(&micPeak)) atomic_store(&micPeak, level);
}

static void sleepMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static void copyField(char* field, const char* text) { snprintf(field, 512, "%s", text); }

/* Every field: the library copies them all. */
static void fillRoom(struct RoomConfig* c, const char* service, int32_t roomMode) {
    memset(c, 0, sizeof(*c));
    c->videoProfile = 6; /* 640x480 */
    c->audioProfile = 5;
    c->samplesPerSec = 48000;
    c->videoFps = 15;
    c->videoBitrate = 500;
    c->resetVideoBitrate = 600;
    c->keyFramePeriod = 30;
    c->audioChannels = 1;
    c->audioBitrate = 32;
    c->roomMode = roomMode;
    c->renderVideoFormat = 1; /* I420 */
    c->videoWidth = 640;
    c->videoHeight = 480;
    c->customizeWidth = 352;
    c->customizeHeight = 332;
    copyField(c->msgHttpServer, service);
    copyField(c->apiServer, service);
    copyField(c->recordStartServer, service);
    copyField(c->uploadLogServer, service);
    copyField(c->dotHttpServer, service);
    c->StartTime = (int64_t)time(NULL) * 1000 - 600000;
    c->EndTime = (int64_t)time(NULL) * 1000 + 3600000;
    c->RecordSaveDay = 7;
    c->bMirror = true;
    c->bPlaybackRecord = false;
    copyField(c->tag, "c_caller");
}

static void printList(const char* kind, struct DeviceInfo* (*list)(int*), const char* (*byDefault)(void)) {
    int count = -1;
    struct DeviceInfo* devices = list(&count);
    printf("%s count %d\n", kind, count);
    for (int i = 0; devices && i < count; ++i) printf("%s %d %s|%s\n", kind, i, devices[i].name, devices[i].id);
    printf("%s default %s\n", kind, byDefault());
    fflush(stdout);
}

static int deviceRun(const char* work, const char* service) {
    char answer[600];
    char path[1024];
    api.setLogSink(onLogLine);
    printf("version %s\n", api.getVersion());
    printList("camera", api.getCameraList, api.getDefaultCamera);
    printList("mic", api.getMicList, api.getDefaultMic);
    printList("speaker", api.getSpkList, api.getDefaultSpk);

    struct RoomConfig room;
    fillRoom(&room, service, 0);
    room.bDeviceTest = true;
    copyField(room.camId, api.getDefaultCamera());
    copyField(room.micId, api.getDefaultMic());
    copyField(room.spkId, api.getDefaultSpk());
    snprintf(path, sizeof(path), "%s/logs", work);
    api.initDeviceSdk(&room, onInit, path);
    nextAnswer(answer, sizeof(answer), 10000);
    api.printMsgToLog("c_caller device run");

    api.startPreview(onPreview);
    nextAnswer(answer, sizeof(answer), 10000);
    snprintf(path, sizeof(path), "%s/recording.mp4", work);
    api.startRecordMp4(path, onRecord);
    nextAnswer(answer, sizeof(answer), 10000);
    sleepMs(5000);
    api.stopRecordMp4(onRecordStop);
    nextAnswer(answer, sizeof(answer), 15000);
    api.stopPreview();

    const bool notStarted = api.startMicTest(api.getDefaultMic(), onMicLevel);
    printf("mictest notstarted %d\n", notStarted ? 1 : 0);
    sleepMs(1500);
    api.stopMicTest();
    printf("mictest levels %d peak %d\n", atomic_load(&micLevels), atomic_load(&micPeak));

    api.releaseDeviceSdk(onRelease);
    nextAnswer(answer, sizeof(answer), 15000);
    api.releaseDeviceSdk(onRelease);
    nextAnswer(answer, sizeof(answer), 15000);
    api.setLogSink(NULL);
    printf("log lines %d electron %d\n", atomic_load(&logLines), atomic_load(&electronLines));
    return 0;
}

static int rtmpRun(const char* work, const char* service) {
    char answer[600];
    char logs[1024], records[1024];
    struct RoomConfig room;
    fillRoom(&room, service, 3 /* RTMP */);
    snprintf(logs, sizeof(logs), "%s/logs", work);
    snprintf(records, sizeof(records), "%s/records", work);
    api.initSdk("capp", "c-token", 7001, "croom", 0 /* HOST */, &room, onInit, logs, records);
    nextAnswer(answer, sizeof(answer), 10000);
    api.publishRTMP(onPublish);
    nextAnswer(answer, sizeof(answer), 15000);
    sleepMs(4000);
    api.unPublishRTMP(onUnpublish);
    nextAnswer(answer, sizeof(answer), 10000);
    api.releaseSdk(onRelease);
    nextAnswer(answer, sizeof(answer), 15000);
    sleepMs(500); /* a second answer would be here by now */
    pthread_mutex_lock(&answerLock);
    printf("extra answers %d\n", answerCount);
    pthread_mutex_unlock(&answerLock);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: c_caller device|rtmp <library> <work folder> <service base URL>\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    loadApi(argv[2]);
    int rc = 2;
    if (strcmp(argv[1], "device") == 0) rc = deviceRun(argv[3], argv[4]);
    if (strcmp(argv[1], "rtmp") == 0) rc = rtmpRun(argv[3], argv[4]);
    printf("done %d\n", rc);
    return rc;
}
