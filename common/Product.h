#pragma once
#include <QString>

// The product's name and version as the version resource gives them.
inline constexpr char ProductName[] = "Tidewell";
inline constexpr char CompanyName[] = "Orvane";

// major.minor.revision, each decimal without leading zeros.
QString ProductVersion();
