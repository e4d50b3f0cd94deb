#pragma once
#include <QString>

// The product's name, its maker and its version: the log's first line, the
// window's title and the settings store's name read them from here.
inline constexpr char ProductName[] = "Tidewell";
inline constexpr char CompanyName[] = "Orvane";

// major.minor.revision, each decimal without leading zeros.
QString ProductVersion();
