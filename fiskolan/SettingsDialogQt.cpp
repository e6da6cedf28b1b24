// SPDX-License-Identifier: MIT
#include "fiskolan/SettingsDialogQt.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include "fiskolan/Errors.h"

namespace fiskolan {

namespace {
// The speeds offered in the window, in bits per second. Validate still decides on saving whether
// the system has the chosen one.
const int kSpeeds[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
}

// Builds the window from a copy of the settings and keeps no link to them. The widgets become
// children of the dialog, which deletes them, so the member pointers are never deleted by hand.
SettingsDialog::SettingsDialog(const Settings& initial, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Настройки драйвера ККМ"));
  setObjectName(QStringLiteral("FiskolanSettings"));

  address_ = new QComboBox(this);
  address_->setObjectName(QStringLiteral("address"));
  address_->setEditable(true);
  address_->addItems({QStringLiteral("emulator"), QStringLiteral("serial:/dev/ttyUSB0"),
                      QStringLiteral("serial:/dev/ttyS0"), QStringLiteral("tcp://127.0.0.1:7778")});
  // Set after the items, because adding the first item to an empty box selects it and puts its
  // text in the field. An address that is not in the list is shown all the same.
  address_->setEditText(QString::fromStdString(initial.address));

  baud_ = new QComboBox(this);
  baud_->setObjectName(QStringLiteral("baud"));
  // The number is stored as item data next to its text; Values reads the data and so never parses
  // what is displayed.
  for (int s : kSpeeds) baud_->addItem(QString::number(s), s);
  baud_->setCurrentIndex(std::max(0, baud_->findData(initial.baud)));

  auto spin = [this](const char* name, int low, int high, int value, const QString& suffix) {
    auto* box = new QSpinBox(this);
    box->setObjectName(QString::fromLatin1(name));
    // The range goes before the value: a new spin box ends at 99 and would cut a time-out of 2000
    // down to that.
    box->setRange(low, high);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
  };
  // The limits of these three boxes are the ones Settings::Validate enforces.
  timeout_ = spin("timeout", 50, 60000, initial.timeoutMs, QStringLiteral(" мс"));
  byteTimeout_ = spin("byteTimeout", 1, 10000, initial.byteTimeoutMs, QStringLiteral(" мс"));
  retries_ = spin("retries", 0, 10, initial.retries, QString());

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("error"));
  error_->setStyleSheet(QStringLiteral("color: #b00020"));
  error_->setWordWrap(true);
  error_->hide();

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Адрес устройства:"), address_);
  form->addRow(QStringLiteral("Скорость порта:"), baud_);
  form->addRow(QStringLiteral("Время ожидания ответа:"), timeout_);
  form->addRow(QStringLiteral("Пауза между байтами:"), byteTimeout_);
  form->addRow(QStringLiteral("Повторов при сбое:"), retries_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK leads to the accept below, which may refuse to close; Cancel goes to reject and writes
  // nothing.
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

  // FISKOLAN_DEVICE wins over the saved address for this run: the user sees which one the
  // driver really talks to, and that what is typed here counts only without the variable.
  override_ = new QLabel(this);
  override_->setObjectName(QStringLiteral("override"));
  override_->setWordWrap(true);
  // The text includes a value from the environment; as plain text, any markup in it is shown
  // literally and not rendered.
  override_->setTextFormat(Qt::PlainText);
  const std::string inUse = initial.EffectiveAddress();
  // Compares addresses, not whether the variable is set: if it names the same address as the file,
  // the line stays hidden.
  if (inUse != initial.address) {
    override_->setText(
        QStringLiteral("Сейчас используется адрес %1: его задает переменная окружения %2. "
                       "Адрес из настроек начнет действовать, когда переменная не задана.")
            .arg(QString::fromStdString(inUse), QString::fromLatin1(Settings::kDeviceEnvVar)));
  } else {
    override_->hide();
  }

  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      QStringLiteral("Адрес: emulator, emulator:ФАЙЛ.json, serial:/dev/ttyUSB0?baud=115200 или "
                     "tcp://127.0.0.1:7778. Новые настройки действуют со следующего включения "
                     "устройства."),
      this);
  hint->setWordWrap(true);
  // The form was made without a parent and passes to the dialog's layout here. The order of these
  // calls is the order from top to bottom.
  layout->addLayout(form);
  layout->addWidget(override_);
  layout->addWidget(hint);
  layout->addWidget(error_);
  layout->addWidget(buttons);
}

// Reads the widgets as they stand, unchecked; SaveValues leaves the checking to Settings::Save.
// Blanks around a typed or pasted address are cut off, since the parser would not accept them
// before the scheme.
Settings SettingsDialog::Values() const {
  Settings s;
  s.address = address_->currentText().trimmed().toStdString();
  s.baud = baud_->currentData().toInt();
  s.timeoutMs = timeout_->value();
  s.byteTimeoutMs = byteTimeout_->value();
  s.retries = retries_->value();
  return s;
}

// On failure the fields keep what was typed, so the user can correct it and press OK again. A
// success clears the message of an earlier failed try.
bool SettingsDialog::SaveValues() {
  std::string why;
  Settings s = Values();
  if (!s.Save(&why)) {
    error_->setText(QStringLiteral("Настройки не сохранены: ") + QString::fromStdString(why));
    error_->show();
    return false;
  }
  error_->hide();
  error_->clear();
  return true;
}

QString SettingsDialog::AddressInUseShown() const {
  // isHidden tells only whether the label itself was hidden, so this works before the dialog is on
  // screen. ErrorShown uses isVisible, which also needs the window to be shown.
  return override_->isHidden() ? QString() : override_->text();
}

QString SettingsDialog::ErrorShown() const {
  return error_->isVisible() ? error_->text() : QString();
}

// The base accept, which ends exec, runs only after a successful save; otherwise the window stays
// open with the reason in it.
void SettingsDialog::accept() {
  if (SaveValues()) QDialog::accept();
}

int32_t ShowSettingsWindow(int32_t ownerWindow, std::string* detail) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    *detail = "в этой программе нет окон";
    return code::NoDisplay;
  }
  if (QThread::currentThread() != app->thread()) {
    *detail = "окно настроек открывается только из потока окон программы";
    return code::NoDisplay;
  }
  std::string warnings;
  Settings current = Settings::Load(&warnings);
  QWidget* parent =
      ownerWindow ? QWidget::find(static_cast<WId>(static_cast<uint32_t>(ownerWindow))) : nullptr;
  SettingsDialog dialog(current, parent);
  dialog.exec();
  return code::Ok;
}

}  // namespace fiskolan
