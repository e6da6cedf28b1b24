// SPDX-License-Identifier: MIT
// A Qt input plugin for the window benchmark: loaded into a real `zorvel` by
// QT_QPA_GENERIC_PLUGINS=zorvelbench (with QT_PLUGIN_PATH naming its folder), it takes every
// document into the file named by ZORVEL_BENCH_REPORT, without printing, as fast as a user
// who never hesitates, then closes the window. On standard output it says
//   "run_ms <n>"     from the Yes to the run's question until the window is given back
//   "result <text>"  the result line at the end
#include <QtGui/qgenericplugin.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "app/Resource.h"
#include "tests/gui/PlayerSupport.h"

namespace {

namespace res = app::res;

using playersupport::ClickLater;
using playersupport::Control;
using playersupport::Say;

class Player : public QObject {
 public:
  Player() {
    path_ = QString::fromLocal8Bit(qgetenv("ZORVEL_BENCH_REPORT"));
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(5);
  }

 private:
  enum class Step { Window, DeviceOn, Dialogs, Done };

  void Tick() {
    switch (step_) {
      case Step::Window:
        for (QWidget* t : QApplication::topLevelWidgets()) {
          auto* d = qobject_cast<QDialog*>(t);
          if (!d || !d->isVisible() || !Control(d, res::IDC_TAKE_REPORT)) continue;
          window_ = d;
          ClickLater(qobject_cast<QAbstractButton*>(Control(d, res::IDC_DEVICE_ON)));
          step_ = Step::DeviceOn;
          return;
        }
        return;
      case Step::DeviceOn: {
        auto* take = Control(window_, res::IDC_TAKE_REPORT);
        auto* device = qobject_cast<QCheckBox*>(Control(window_, res::IDC_DEVICE_ON));
        if (!take->isEnabled() || !device->isChecked() || QApplication::overrideCursor()) return;
        qobject_cast<QCheckBox*>(Control(window_, res::IDC_ALL_DOCUMENTS))->setChecked(true);
        qobject_cast<QCheckBox*>(Control(window_, res::IDC_PRINT_REPORT))->setChecked(false);
        ClickLater(qobject_cast<QAbstractButton*>(take));
        step_ = Step::Dialogs;
        return;
      }
      case Step::Dialogs: {
        for (QWidget* t : QApplication::topLevelWidgets()) {
          if (!t->isVisible()) continue;
          if (auto* save = qobject_cast<QFileDialog*>(t)) {
            // The dialog may fill its name field late from its folder listing: the name is
            // typed until it stays.
            auto* name = save->findChild<QLineEdit*>("fileNameEdit");
            if (!name) return;
            if (name->text() != path_) {
              name->setText(path_);
              steady_ = 0;
            } else if (++steady_ >= 3) {
              static_cast<QDialog*>(save)->accept();
            }
            return;
          }
          if (auto* box = qobject_cast<QMessageBox*>(t)) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
              yes->click();
              if (!clock_.isValid()) clock_.start();
            } else {
              box->accept();
            }
            return;
          }
        }
        // Given back: no dialog, no busy cursor, the request buttons enabled again.
        if (!clock_.isValid() || QApplication::overrideCursor() ||
            !Control(window_, res::IDC_TAKE_REPORT)->isEnabled())
          return;
        Say(QString("run_ms %1").arg(clock_.elapsed()));
        Say("result " + qobject_cast<QLineEdit*>(Control(window_, res::IDC_RESULT_LINE))->text());
        step_ = Step::Done;
        timer_.stop();
        QMetaObject::invokeMethod(
            window_,
            [w = window_] {
              if (w) w->reject();
            },
            Qt::QueuedConnection);
        return;
      }
      case Step::Done:
        return;
    }
  }

  QString path_;
  QTimer timer_;
  Step step_ = Step::Window;
  QPointer<QDialog> window_;
  QElapsedTimer clock_;
  int steady_ = 0;
};

}  // namespace

class PlayerPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "WindowPlayer.json")

 public:
  QObject* create(const QString& key, const QString&) override {
    if (key.compare("zorvelbench", Qt::CaseInsensitive) != 0) return nullptr;
    return new Player;
  }
};

#include "WindowPlayer.moc"
