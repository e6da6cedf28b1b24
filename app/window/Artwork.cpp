// SPDX-License-Identifier: MIT
#include "app/window/Artwork.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "app/Resource.h"

namespace app::window {
namespace {

// Paints the program's pictures with QPainter at run time. DrawResource picks a painter by
// resource id, and each painter builds a pixmap of the size asked for and scales its shapes or
// text from that size. The icon and the banner share DrawRegister, while the stripe and the title
// are laid on the palette's window colour so that they blend into the dialog. Palette and fonts
// come from QApplication, so one must exist before a pixmap is made.
const QColor kDarkBlue(0x10, 0x24, 0x7a);
const QColor kPaper(0xfb, 0xfa, 0xf4);

QColor DialogGrey() { return QApplication::palette().color(QPalette::Window); }

// The dark blue of the drawings where the dialog is light; where it is dark (a dark theme), a
// light blue, so that the title and the stripe keep their contrast with the dialog.
QColor InkOn(const QColor& background) {
  return background.lightnessF() < 0.5 ? QColor(0xa8, 0xc4, 0xff) : kDarkBlue;
}

// A cash register seen from the front, its receipt tape coming out of the top.
void DrawRegister(QPainter& p, QRectF r) {
  qreal u = r.width() / 32.0;
  p.setPen(Qt::NoPen);
  // Tape.
  p.setBrush(kPaper);
  p.drawRect(QRectF(r.x() + 11 * u, r.y() + 1 * u, 10 * u, 12 * u));
  p.setPen(QPen(QColor(0x80, 0x80, 0x90), std::max<qreal>(1, u * 0.6)));
  for (int i = 0; i < 3; ++i)
    p.drawLine(QPointF(r.x() + 12.5 * u, r.y() + (3.5 + 2.5 * i) * u),
               QPointF(r.x() + 19.5 * u, r.y() + (3.5 + 2.5 * i) * u));
  // Body.
  p.setPen(QPen(kDarkBlue.darker(130), std::max<qreal>(1, u * 0.5)));
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(0x4a, 0x68, 0xc8));
  g.setColorAt(1, kDarkBlue);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(r.x() + 2 * u, r.y() + 12 * u, 28 * u, 18 * u), 2 * u, 2 * u);
  // Display.
  p.setBrush(QColor(0x9c, 0xe0, 0x9a));
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(r.x() + 5 * u, r.y() + 14.5 * u, 22 * u, 5 * u));
  // Keys.
  p.setBrush(QColor(0xe8, 0xe8, 0xf0));
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 5; ++col)
      p.drawRect(
          QRectF(r.x() + (5 + 4.6 * col) * u, r.y() + (21.5 + 3.6 * row) * u, 3.2 * u, 2.4 * u));
}

QPixmap Icon(QSize size) {
  QPixmap pm(size);
  // A new QPixmap holds undefined pixels, so it is cleared before painting.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Centres the largest square that fits: 48 by 32 gives side 32 at x = 8, y = 0.
  qreal side = std::min(size.width(), size.height());
  DrawRegister(p, QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side));
  return pm;
}

QPixmap Banner(QSize size) {
  QPixmap pm(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, size.width(), 0);
  g.setColorAt(0, kDarkBlue);
  g.setColorAt(1, QColor(0x5a, 0x7c, 0xd8));
  p.fillRect(pm.rect(), g);
  qreal h = size.height();
  // The register ends at 0.99 h, which leaves a gap before the text at 1.2 h.
  DrawRegister(p, QRectF(h * 0.15, h * 0.08, h * 0.84, h * 0.84));
  QFont f = QApplication::font();
  f.setBold(true);
  f.setPixelSize(std::max(8, static_cast<int>(h * 0.36)));
  p.setFont(f);
  p.setPen(Qt::white);
  // Starting at 1.2 h with 1.3 h taken off the width leaves a right margin of 0.1 h.
  QRectF text(h * 1.2, 0, size.width() - h * 1.3, h * 0.62);
  p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, QString::fromUtf8("Zorvel"));
  f.setBold(false);
  f.setPixelSize(std::max(7, static_cast<int>(h * 0.2)));
  p.setFont(f);
  p.setPen(QColor(0xdd, 0xe4, 0xff));
  p.drawText(QRectF(h * 1.2, h * 0.62, size.width() - h * 1.3, h * 0.34),
             Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8("ККМ · ЭКЛЗ"));
  return pm;
}

QPixmap Stripe(QSize size) {
  QPixmap pm(size);
  const QColor back = DialogGrey();
  pm.fill(back);
  QPainter p(&pm);
  qreal h = size.height();
  p.setPen(QPen(InkOn(back), std::max<qreal>(1, h / 8)));
  p.drawLine(QPointF(0, h * 0.3), QPointF(size.width(), h * 0.3));
  p.drawLine(QPointF(0, h * 0.7), QPointF(size.width(), h * 0.7));
  return pm;
}

QPixmap Title(QSize size) {
  QPixmap pm(size);
  const QColor back = DialogGrey();
  pm.fill(back);
  QPainter p(&pm);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f = QApplication::font();
  f.setBold(true);
  const QString text = QString::fromUtf8("Отчеты из ЭКЛЗ");
  // The largest size at which the words fit the bitmap.
  for (int px = size.height(); px >= 6; --px) {
    // If nothing fits, the font stays at 6 pixels, the last size tried, and the text may be cut
    // off.
    f.setPixelSize(px);
    QFontMetrics fm(f);
    if (fm.horizontalAdvance(text) <= size.width() - 2 && fm.height() <= size.height()) break;
  }
  p.setFont(f);
  p.setPen(InkOn(back));
  p.drawText(pm.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
  return pm;
}

}  // namespace

QPixmap DrawResource(int resourceId, QSize size) {
  if (size.isEmpty()) size = QSize(32, 32);
  switch (resourceId) {
    case res::IDR_MAINFRAME:
      return Icon(size);
    case res::IDB_BANNER:
      return Banner(size);
    case res::IDB_STRIPE:
      return Stripe(size);
    case res::IDB_TITLE:
      return Title(size);
    default: {
      QPixmap pm(size);
      pm.fill(Qt::transparent);
      return pm;
    }
  }
}

}  // namespace app::window
