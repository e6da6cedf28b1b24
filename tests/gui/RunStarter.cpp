// SPDX-License-Identifier: MIT
// A Qt input plugin for the tests of the window program: loaded into a real `zorvel` by
// QT_QPA_GENERIC_PLUGINS=zorvelrunstarter:FROM-TO (with QT_PLUGIN_PATH naming its folder), it
// plays the user who takes the full report by shifts FROM to TO into the file named by
// ZORVEL_TEST_REPORT_FILE, and says on standard output how far it got:
//   "window", "device on", "save as"  the steps on the way
//   "running"        the report's lines have begun to arrive
//   "result <text>"  the result line when the main window ends
// so that a test can act on the program from outside (signal it) at a known point.
#include <QtGui/qgenericplugin.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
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

class RunStarter : public QObject {
 public:
  RunStarter(int shiftFrom, int shiftTo) : shiftFrom_(shiftFrom), shiftTo_(shiftTo) {
    path_ = QString::fromLocal8Bit(qgetenv("ZORVEL_TEST_REPORT_FILE"));
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(20);
  }

 private:
  enum class Step { Window, DeviceOn, SaveAs, Reading, Done };

  void Tick() {
    switch (step_) {
      case Step::Window:
        for (QWidget* t : QApplication::topLevelWidgets()) {
          auto* d = qobject_cast<QDialog*>(t);
          if (!d || !d->isVisible() || !Control(d, res::IDC_TAKE_REPORT)) continue;
          window_ = d;
          connect(d, &QDialog::finished, this, [this] {
            Say("result " +
                qobject_cast<QLineEdit*>(Control(window_, res::IDC_RESULT_LINE))->text());
          });
          ClickLater(qobject_cast<QAbstractButton*>(Control(d, res::IDC_DEVICE_ON)));
          Say("window");
          step_ = Step::DeviceOn;
          return;
        }
        return;
      case Step::DeviceOn: {
        if (!window_) return;
        // Switched on, and the switching over: the busy cursor is gone (the handler's last
        // step writes the fields back, over anything typed before it ends).
        auto* take = Control(window_, res::IDC_TAKE_REPORT);
        auto* device = qobject_cast<QCheckBox*>(Control(window_, res::IDC_DEVICE_ON));
        if (!take->isEnabled() || !device->isChecked() || QApplication::overrideCursor()) return;
        qobject_cast<QComboBox*>(Control(window_, res::IDC_REPORT_TYPE))->setCurrentIndex(7);
        qobject_cast<QLineEdit*>(Control(window_, res::IDC_SHIFT_FROM))
            ->setText(QString::number(shiftFrom_));
        qobject_cast<QLineEdit*>(Control(window_, res::IDC_SHIFT_TO))
            ->setText(QString::number(shiftTo_));
        qobject_cast<QCheckBox*>(Control(window_, res::IDC_PRINT_REPORT))->setChecked(false);
        ClickLater(qobject_cast<QAbstractButton*>(take));
        Say("device on");
        step_ = Step::SaveAs;
        return;
      }
      case Step::SaveAs: {
        QFileDialog* save = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
          if (auto* f = qobject_cast<QFileDialog*>(t); f && f->isVisible()) save = f;
        if (!save) return;
        // The dialog fills its name field from its folder listing a little later: the name
        // is typed again until it has stayed there for a few ticks.
        auto* name = save->findChild<QLineEdit*>("fileNameEdit");
        if (!name) return;
        if (name->text() != path_) {
          name->setText(path_);
          steady_ = 0;
        } else if (++steady_ >= 5) {
          static_cast<QDialog*>(save)->accept();
          Say("save as");
          step_ = Step::Reading;
        }
        return;
      }
      case Step::Reading: {
        if (!window_) return;
        QAbstractItemModel* journal =
            qobject_cast<QAbstractItemView*>(Control(window_, res::IDC_JOURNAL))->model();
        if (journal->rowCount() < 5 ||
            !journal->index(0, 0).data().toString().startsWith("Тип отчета"))
          return;
        Say("running");
        step_ = Step::Done;
        timer_.stop();
        return;
      }
      case Step::Done:
        return;
    }
  }

  int shiftFrom_, shiftTo_;
  QString path_;
  QTimer timer_;
  Step step_ = Step::Window;
  QPointer<QDialog> window_;
  int steady_ = 0;
};

}  // namespace

class RunStarterPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "RunStarter.json")

 public:
  QObject* create(const QString& key, const QString& parameters) override {
    if (key.compare("zorvelrunstarter", Qt::CaseInsensitive) != 0) return nullptr;
    const QStringList range = parameters.split('-');
    if (range.size() != 2) return nullptr;
    return new RunStarter(range[0].toInt(), range[1].toInt());
  }
};

#include "RunStarter.moc"
