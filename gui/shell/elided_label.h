// A label that shows its text elided in the middle to its width, with the whole text as its tooltip, so a
// long folder path never widens the window. Plain text.
#pragma once

#include <QLabel>
#include <QString>

class QResizeEvent;

namespace bm {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString full_text() const { return m_full_text; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full_text;
};

} // namespace bm
