#pragma once
// The program's texts and fonts as Qt takes them, for every view.

#include <QApplication>
#include <QFont>
#include <QString>
#include <QStyle>
#include <QWidget>

#include <string_view>

#include "ravenhold/ui/controls.h"

namespace ravenhold::ui {

// A UTF-8 text of the program as a QString.
inline QString toQ(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A control's font as a QFont: the application's font with the face (falling back to the
// application's own when the face is missing), size and weight the model gives.
inline QFont toQFont(const Font& font) {
    QFont f = QApplication::font();
    if (!font.name.empty()) {
        f.setFamilies({toQ(font.name), f.family()});
    }
    if (font.size > 0) {
        f.setPointSizeF(font.size);
    }
    f.setBold(font.bold);
    return f;
}

// The width a window needs for its whole title in the title bar: the text, and beside it the
// window's icon and its three buttons, each about as wide as the title bar is high.
inline int titleBarWidth(const QWidget& window) {
    const QStyle* style = window.style();
    const int button = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return window.fontMetrics().horizontalAdvance(window.windowTitle()) + 4 * button +
           2 * style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &window);
}

} // namespace ravenhold::ui
