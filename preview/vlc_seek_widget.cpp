#include "preview/vlc_seek_widget.h"

#include "preview/vlc_media_player.h"

#include <QHBoxLayout>
#include <QProxyStyle>
#include <QSlider>
#include <QTimer>

namespace {
constexpr int STEPS = 1000;
constexpr int FOLLOW_MS = 250;

// A click on the bar puts the handle there, as in every media player,
// rather than paging towards it.
class ClickToPosition : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override
    {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};
}

VlcSeekWidget::VlcSeekWidget(QWidget *parent)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this)), m_timer(new QTimer(this))
{
    m_slider->setRange(0, STEPS);
    auto *style = new ClickToPosition;
    style->setParent(m_slider);
    m_slider->setStyle(style);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider);
    // Every move the user makes: a drag, a click on the bar, a key.
    connect(m_slider, &QAbstractSlider::actionTriggered, this, [this] {
        if (m_player)
            m_player->setPosition(float(m_slider->sliderPosition()) / STEPS);
    });
    // libvlc reports from its own threads; polling on the GUI thread keeps
    // the bar free of cross-thread calls.
    connect(m_timer, &QTimer::timeout, this, &VlcSeekWidget::follow);
}

void VlcSeekWidget::setMediaPlayer(VlcMediaPlayer *player)
{
    m_player = player;
    if (player)
        m_timer->start(FOLLOW_MS);
    else
        m_timer->stop();
}

void VlcSeekWidget::follow()
{
    if (!m_player) {
        m_timer->stop();
        return;
    }
    if (!m_slider->isSliderDown())
        m_slider->setValue(int(m_player->position() * STEPS));
}
