#pragma once
// The one font of the tool's windows, so the main and the batch window
// cannot drift apart.

#include <QFont>

namespace quorvant {

// The designed font, then its metric-compatible stand-in; Qt falls back to
// the default font when neither is installed.
QFont WindowFont();

}  // namespace quorvant
