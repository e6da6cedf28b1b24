// SPDX-License-Identifier: MIT
#pragma once
// Answering Qt's Save As dialog in the GUI tests, as a user does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

namespace guitest {

// The Save As dialog on the screen, if one is.
inline QFileDialog* ShownFileDialog() {
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(t); d && d->isVisible()) return d;
  return nullptr;
}

// Types text into w a key at a time, as a keyboard does it, Cyrillic letters included (a key
// event carries its character; the key code of a letter is its capital's code point).
inline void TypeText(QWidget* w, const QString& text) {
  for (const QChar c : text)
    QTest::sendKeyEvent(QTest::Click, w, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c),
                        Qt::NoModifier);
}

// Puts path into the dialog's name field and accepts it. The dialog fills the field from its
// folder listing a little after it opens, over what was typed: the path is put there again
// until it has stayed for two looks (at most 10 s). byKeys: typed and accepted with the keys
// alone (Ctrl+A, the characters, Return), into the field the dialog gives the focus to.
inline void AnswerSaveAs(QFileDialog* save, const QString& path, bool byKeys) {
  auto* name = save->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  if (byKeys) {
    ASSERT_EQ(save->focusWidget(), name) << "the name field does not have the focus";
  }
  auto put = [&] {
    if (!byKeys) {
      name->setText(path);
      return;
    }
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    TypeText(name, path);
  };
  int steady = 0;
  for (int look = 0; look < 100 && steady < 2; ++look) {
    QTest::qWait(100);
    if (name->text() == path) {
      ++steady;
    } else {
      steady = 0;
      put();
    }
  }
  ASSERT_EQ(name->text(), path);
  if (byKeys)
    QTest::keyClick(name, Qt::Key_Return);
  else
    static_cast<QDialog*>(save)->accept();
}

}  // namespace guitest
