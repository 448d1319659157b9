/*
 * Holds the advanced panel's rows as one constant table, together with the functions that turn a
 * slider value into text and convert it to and from the stored setting. A row names its text style
 * and its conversion by enum, so a slider change goes through toStored() into the setting and a
 * reload goes through fromStored() back to the slider. The two directions must stay inverse over a
 * row's range. Ranges in the table are in display units while the defaults are in stored units.
 */
#include "editor/AdvancedRows.h"

#include <cmath>

namespace AdvancedRows {

namespace {

// Nearest integer, halves to even (the current rounding mode is never changed in this program).
juce::String roundedInt(double n)
{
    return juce::String((juce::int64) std::nearbyint(n));
}

}  // namespace

juce::String valueText(TextKind kind, double n)
{
    switch (kind) {
    // The slider runs from 12 to 61 in steps of 1, and its last step, 61, means no limit.
    // Comparing with 60.5 avoids an exact test on a double. The minus sign is added here: 12 is
    // shown as "-12 dB".
    case TextKind::cap: return n > 60.5 ? juce::String("MAX") : "-" + roundedInt(n) + " dB";
    case TextKind::percent: return roundedInt(n) + " %";
    case TextKind::ms: return roundedInt(n) + " ms";
    // The sign is a fixed prefix, which suits a range that starts at 0: 1.5 becomes "+1.5 dB".
    case TextKind::plusDb: return "+" + juce::String(n, 1) + " dB";
    case TextKind::db: return juce::String(n, 1) + " dB";
    case TextKind::dbfs: return juce::String(n, 1) + " dBFS";
    case TextKind::onOff: return n > 0.5 ? "ON" : "OFF";
    }
    // Reached only by a value outside the enum. With no default label, a compiler that warns about
    // enums can point out a kind without a case.
    return {};
}

float toStored(Conversion conversion, double n)
{
    switch (conversion) {
    // The step that reads MAX is stored as 100; lower steps are stored as they are.
    case Conversion::cap: return n > 60.5 ? 100.0f : (float) n;
    case Conversion::percent: return (float) (n * 0.01);
    case Conversion::identity: break;
    }
    return (float) n;
}

double fromStored(Conversion conversion, float stored)
{
    // Inverse of toStored(). The other steps end at 60, so a threshold of 99 separates them
    // clearly from the stored 100, which returns to slider position 61.
    switch (conversion) {
    case Conversion::cap: return stored >= 99.0f ? 61.0 : (double) stored;
    // 0.4f comes back as slightly more than 40, and the rounding in valueText() still writes "40
    // %".
    case Conversion::percent: return (double) stored * 100.0;
    case Conversion::identity: break;
    }
    return (double) stored;
}

// Built on the first call and shared afterwards, so the reference stays valid for the rest of the
// program.
const std::array<Spec, numRows>& specs()
{
    using T = TextKind;
    using C = Conversion;
    // Rows of one group must stay together and in this order, because groupStart in the header
    // points into the table: groups 0 to 3 begin at 0, 4, 8 and 10. A default of 100.0f therefore
    // shows as MAX, and 0.4f as 40 %.
    static const std::array<Spec, numRows> rows{{
        {0, "抑制の上限", &NrSettings::capDb, 12, 61, 1, 100.0f,
         "CLEANを最大にしたときの抑制量。MAXで制限なし。下げると自然になりますが、雑音が残りやすくなります。",
         T::cap, C::cap},
        {0, "後処理の強さ", &NrSettings::pfAmount, 0, 100, 1, 0.4f,
         "仕上げの雑音除去。上げると残りが減りますが、小さい声が少し削れます。目安は40%。", T::percent, C::percent},
        {0, "声の保護", &NrSettings::voiceProtect, 0, 100, 1, 0.0f,
         "話している間だけ抑制を弱めます。こもる・語尾が消えるときは30〜50%。上げると話しながらの打鍵が残りやすくなります。",
         T::percent, C::percent},
        {0, "高域の補正", &NrSettings::hfBoostDb, 0, 4, 0.1, 1.5f,
         "声の間だけ高域を持ち上げて、こもりを補います。明るすぎると感じたら下げてください。目安は+1〜2dB。",
         T::plusDb, C::identity},
        {1, "声検出しきい値", &NrSettings::speechThrDb, -15, 10, 0.5, -5.0f,
         "どこから声とみなすか。BOOSTのほか、声の保護・高域の補正もこの判定で動きます。下げると小さい声や息も拾い、上げるとはっきりした声だけになります。目安は-5dB。",
         T::db, C::identity},
        {1, "立ち上がり", &NrSettings::attackMs, 1, 50, 1, 10.0f,
         "声が出たときにBOOSTが上がる速さ。短いほど語頭が欠けにくくなります。目安は10ms。", T::ms, C::identity},
        {1, "保持", &NrSettings::holdMs, 0, 1000, 10, 250.0f,
         "声が止まってからBOOSTを保つ時間。短いと語尾が切れやすくなります。目安は250ms。", T::ms, C::identity},
        {1, "戻り", &NrSettings::releaseMs, 50, 1000, 10, 300.0f,
         "保持のあと元の音量に戻る速さ。長いほど自然です。目安は300ms。", T::ms, C::identity},
        {2, "上限", &NrSettings::ceilingDb, -6, 0, 0.1, -0.2f,
         "出力の最大レベル。L1 Limiterと同じ-0.2dBFSが目安です。", T::dbfs, C::identity},
        {2, "戻り", &NrSettings::limReleaseMs, 10, 500, 5, 60.0f,
         "リミッターが効いたあと戻る速さ。短いと音が大きく、長いと自然になります。目安は60ms。", T::ms, C::identity},
        {3, "除去", &NrSettings::lipOn, 0, 1, 1, 0.0f,
         "口を開け閉めするときに出る短いクリック音（リップノイズ）を、ノイズ除去の前に消します。オフでも遅延は同じです。",
         T::onOff, C::identity},
        {3, "感度", &NrSettings::lipSens, 0, 100, 1, 0.5f,
         "リップノイズをどれだけ小さいものまで拾うか。上げると取り残しが減りますが、t・k・sなどの子音も削れやすくなります。目安は50%。",
         T::percent, C::percent},
        {3, "強さ", &NrSettings::lipAmount, 0, 100, 1, 1.0f,
         "見つけたリップノイズを、前後の波形から作った音でどれだけ置き換えるか。100%で完全に置き換えます。",
         T::percent, C::percent},
    }};
    return rows;
}

}  // namespace AdvancedRows
