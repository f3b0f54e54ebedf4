/*
 * Builds the shared window font: two families tried in order, 12 pixels.
 */
#include "ui/window_font.h"

#include <QStringList>

namespace quorvant {

QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

}  // namespace quorvant
