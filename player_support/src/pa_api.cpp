/*
 * Fills the PaApi table with PortAudio's own functions; the initialiser is positional, so the
 * entries must stay in the order of the struct's fields.
 */
#include "pa_api.h"

namespace yalo_player {

const PaApi& realPaApi() {
    static const PaApi api = {Pa_Initialize,          Pa_Terminate,      Pa_GetDefaultHostApi,
                              Pa_GetDeviceCount,      Pa_GetDeviceInfo,  Pa_GetDefaultInputDevice,
                              Pa_GetDefaultOutputDevice, Pa_OpenStream,  Pa_SetStreamFinishedCallback,
                              Pa_StartStream,         Pa_StopStream,     Pa_AbortStream,
                              Pa_CloseStream};
    return api;
}

}  // namespace yalo_player
