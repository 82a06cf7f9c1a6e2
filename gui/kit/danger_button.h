// The kit's button for destructive actions.
#pragma once

#include <QPushButton>
#include <QString>

namespace bm {

// A push button in the style sheet's destructive look (object name `Danger`) with the pointing-hand cursor.
class DangerButton : public QPushButton {
    Q_OBJECT

public:
    explicit DangerButton(const QString& text, QWidget* parent = nullptr);
};

} // namespace bm
