#pragma once
#include <QString>

// The computer's name, read once per run.
QString GetComputerName();
