// The editor's colours and fonts: one dark violet theme, fixed for the life of the program.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace NimbusTheme {

inline const juce::Colour bgOuter{0xFF08070Du};   ///< window background
inline const juce::Colour cardTop{0xFF1A1530u};   ///< top of card gradients
inline const juce::Colour cardBot{0xFF0F0C1Bu};   ///< bottom of card gradients
inline const juce::Colour panel{0xFF141022u};     ///< pressed buttons, tooltips, advanced group cards
inline const juce::Colour field{0xFF0C0A16u};     ///< button and plot backgrounds
inline const juce::Colour line{0xFF2B2546u};      ///< outlines and separator rules
inline const juce::Colour lineSoft{0xFF201B36u};  ///< history grid, advanced card outlines
inline const juce::Colour text{0xFFF4F1FFu};      ///< main text, knob pointer, slider thumb
inline const juce::Colour sub{0xFFA49CC4u};       ///< secondary text, power-button hover outline
inline const juce::Colour dim{0xFF6F6890u};       ///< tertiary text, disabled pointer
inline const juce::Colour violet{0xFF7C5CFFu};    ///< accent, start of accent gradients
inline const juce::Colour orchid{0xFFD88CFFu};    ///< accent, end of accent gradients, value texts
inline const juce::Colour segOff{0xFF241F3Bu};    ///< unlit meter segments, slider and knob tracks
inline const juce::Colour danger{0xFFFF4D6Au};    ///< warning red at the top of the meters

/// The family asked for Japanese text.
inline constexpr const char* jpFamilyName = "Yu Gothic UI";
/// The family asked for Latin text and numbers.
inline constexpr const char* latinFamilyName = "Segoe UI";

/** The family that will actually draw text asked for as `requested`: the requested family when it is
    installed, else the first installed font that holds both Japanese and Latin glyphs, so that no text
    turns into empty boxes. The installed list is read once. [message thread] */
juce::String resolveFamily(const juce::String& requested);

/// "Yu Gothic UI" at `size` pixels (or its stand-in when not installed).
juce::Font jp(float size, bool bold = false);

/// "Segoe UI" at `size` pixels (or its stand-in); a non-zero `kerning` sets the extra kerning factor.
juce::Font latin(float size, bool bold = false, float kerning = 0.0f);

}  // namespace NimbusTheme
