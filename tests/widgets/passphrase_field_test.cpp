/*
 * Drives two linked passphrase fields and a button with real key and mouse events. The first field
 * carries the visible eye button and the second follows it, so a change of visibility through
 * either one must reach both. Keyboard focus is watched throughout, because neither Tab nor a
 * click on the eye may leave focus on the eye.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/program_theme.h"
#include "support/screenshot.h"
#include "widgets/passphrase_field.h"

namespace idealoom {
namespace {

// A passphrase, its confirmation and a button after them, as every form that asks for one has.
class PassphraseFieldTest : public ::testing::Test {
protected:
    // Widgets are created with the form as parent, which deletes them. The follower is linked
    // before the form is shown.
    void SetUp() override {
        auto* column = new QVBoxLayout(&form_);
        first_ = new PassphraseField(&form_);
        first_->setObjectName(QStringLiteral("first"));
        second_ = new PassphraseField(&form_);
        second_->setObjectName(QStringLiteral("second"));
        first_->addFollower(second_);
        after_ = new QPushButton(QStringLiteral("Next"), &form_);
        column->addWidget(first_);
        column->addWidget(second_);
        column->addWidget(after_);
        form_.resize(360, 220);
        form_.show();
        QApplication::setActiveWindow(&form_);
        // QApplication::focusWidget() returns null unless one of the program's windows is active,
        // so the focus checks would fail without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
        first_->setFocus();
    }

    QWidget form_;
    PassphraseField* first_ = nullptr;
    PassphraseField* second_ = nullptr;
    QPushButton* after_ = nullptr;
};

TEST_F(PassphraseFieldTest, TabGoesFromFieldToFieldAndNeverToTheEye) {
    // Typing first makes sure that Tab moves on from a filled field and adds nothing to its text.
    QTest::keyClicks(first_, QStringLiteral("correct horse"));
    QTest::keyClick(first_, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), second_);
    QTest::keyClick(second_, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after_);
    QTest::keyClick(after_, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), second_);
    EXPECT_EQ(first_->text(), QStringLiteral("correct horse"));
}

TEST_F(PassphraseFieldTest, OneEyeShowsAndHidesTheWholeGroup) {
    testing::ProgramTheme theme;
    // Set before the first picture, so both screenshots are taken in the same mode.
    theme.setMode(false);
    first_->setText(QStringLiteral("correct horse"));
    second_->setText(QStringLiteral("correct horse"));
    testing::saveScreenshot(&form_, QStringLiteral("passphrase_field_hidden"));
    EXPECT_EQ(first_->echoMode(), QLineEdit::Password);
    EXPECT_EQ(second_->echoMode(), QLineEdit::Password);
    // The follower hides its own eye, leaving one control for the group.
    EXPECT_FALSE(second_->eye()->isVisible());
    QToolButton* eye = first_->eye();
    ASSERT_TRUE(eye->isVisible());
    // Without focus of its own, the eye is passed over by Tab and a click on it leaves the caret
    // in the field, as checked after the click below.
    EXPECT_EQ(eye->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(first_->rect().contains(eye->geometry()));
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("Show passphrase"));
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Show passphrase (Ctrl+H)"));

    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(first_->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(second_->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("Hide passphrase"));
    EXPECT_EQ(QApplication::focusWidget(), first_);
    testing::saveScreenshot(&form_, QStringLiteral("passphrase_field_shown"));
}

// Pressed in either field; elsewhere the key is left alone.
TEST_F(PassphraseFieldTest, TheShortcutWorksTheEyeFromEitherField) {
    QTest::keyClick(first_, Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(first_->isObscured());
    EXPECT_FALSE(second_->isObscured());
    second_->setFocus();
    // The follower passes the key on to the whole group: the first press showed both fields, and
    // this one hides them again.
    QTest::keyClick(second_, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(first_->isObscured());
    EXPECT_EQ(second_->echoMode(), QLineEdit::Password);
    after_->setFocus();
    // Both fields are hidden by now. The same key on the button must leave them so, which shows
    // that the shortcut belongs to the fields and not to the window.
    QTest::keyClick(after_, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(first_->isObscured());
}

TEST(PassphraseFieldNames, TheEyeNamesWhatItHides) {
    // The second argument names the secret in the eye's texts; without one they say "passphrase".
    // Setting the state from code must update these texts just as a click does.
    PassphraseField key(nullptr, QStringLiteral("API key"));
    EXPECT_EQ(key.eye()->accessibleName(), QStringLiteral("Show API key"));
    key.setObscured(false);
    EXPECT_EQ(key.eye()->accessibleName(), QStringLiteral("Hide API key"));
    EXPECT_EQ(key.eye()->toolTip(), QStringLiteral("Hide API key (Ctrl+H)"));
}

}  // namespace
}  // namespace idealoom
