/*
 * Declares a fixed 16 x 16 spinner whose timer is a child of the widget, started on show and
 * stopped on hide.
 */
#pragma once

#include <QWidget>

class QTimer;

// A 16 x 16 spinning arc, animated while visible.
class BusyIndicator final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyIndicator)

public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    ~BusyIndicator() override;

    QSize sizeHint() const override { return QSize(16, 16); }
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};
