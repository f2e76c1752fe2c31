#include "ui/Splitter.h"

#include <QPainter>

namespace {

class LineHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.16);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.fillRect(rect(), line);
    }
};

} // namespace

Splitter::Splitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    setHandleWidth(1);
}

QSplitterHandle* Splitter::createHandle()
{
    return new LineHandle(orientation(), this);
}
