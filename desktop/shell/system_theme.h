#pragma once
// The user's light or dark preference, applied as the application palette.

enum class ThemePreference { unknown, light, dark };

// Reads the desktop's colour-scheme setting; unknown when it cannot be read.
ThemePreference readThemePreference();

// Applies the preference to the application's palette; unknown changes
// nothing.
void applySystemTheme();
