// SPDX-License-Identifier: MIT
#include "platform/dialogs/qt/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform::dialogs::qt {

QString InstallRussianTranslations() {
  auto* app = QCoreApplication::instance();
  if (!app) return {};
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  // qtbase holds the widgets' texts; the translator lives as long as the application.
  auto* translator = new QTranslator(app);
  if (!translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    delete translator;
    return {};
  }
  QCoreApplication::installTranslator(translator);
  return translator->filePath();
}

}  // namespace platform::dialogs::qt
