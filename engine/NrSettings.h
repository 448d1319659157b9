// The advanced settings record shared by the editor (writer, message thread) and the engine
// (reader, audio thread). Every field is its own atomic; there is no multi-field consistency.
// Writers never clamp; each reader clamps where it reads.
#pragma once

#include <atomic>

struct NrSettings {
    std::atomic<float> capDb{100.0f};        ///< cap on the attenuation limit, dB; >= 99 means none
    std::atomic<float> pfAmount{0.4f};       ///< post-filter amount, 0..1
    std::atomic<float> voiceProtect{0.0f};   ///< voice protection amount, 0..1
    std::atomic<float> hfBoostDb{1.5f};      ///< high-frequency correction during voice, dB
    std::atomic<float> speechThrDb{-5.0f};   ///< voice threshold on the core's SNR estimate, dB
    std::atomic<float> attackMs{10.0f};      ///< lift attack, ms
    std::atomic<float> holdMs{250.0f};       ///< lift hold after voice, ms
    std::atomic<float> releaseMs{300.0f};    ///< lift release, ms
    std::atomic<float> ceilingDb{-0.2f};     ///< limiter ceiling, dBFS
    std::atomic<float> limReleaseMs{60.0f};  ///< limiter release, ms
    std::atomic<float> lipOn{0.0f};          ///< mouth-click remover on when >= 0.5
    std::atomic<float> lipSens{0.5f};        ///< click detection sensitivity, 0..1
    std::atomic<float> lipAmount{1.0f};      ///< click repair amount, 0..1
    std::atomic<float> listenRemoved{0.0f};  ///< output the removed part when >= 0.5; never saved
};
