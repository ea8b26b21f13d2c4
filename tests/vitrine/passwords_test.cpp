/*
 * Exercises the password dialog and the organizer of saved passwords by calling their action
 * functions directly, with nothing drawn, and checks the state they leave behind. The fixture puts
 * the settings file into a temporary folder and pairs it with a fake keychain, so an action can be
 * judged by the dialog or organizer, the settings in memory, the keychain items and the text of
 * the file. Dialog and organizer are passed as optionals, and an emptied optional means closed.
 * Password strength and form completeness need none of this and are checked as plain tables.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "fake_keychain.hpp"
#include "osbridge/paths.hpp"
#include "testkit.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/passwords/state.hpp"

using namespace vitrine::passwords;
using vitrine::settings::SavedPassword;

namespace {

// The settings file of the tests lives in a private folder of their own.
class Passwords : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before settings_file() is asked, so that the path is worked out with the override
        // in place. The last argument replaces a value already in the environment.
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        settings_file_ = *osbridge::paths::settings_file();
    }
    // The environment belongs to the whole process; left set, the variable would point later tests
    // at the folder of a finished one.
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    // Gives the raw file as text, so that tests can search it for ids or compare it before and
    // after an action. A file not written yet reads as empty.
    std::string settings_text() const {
        if (!std::filesystem::exists(settings_file_)) return "";
        auto bytes = testkit::read_file(settings_file_);
        return {bytes.begin(), bytes.end()};
    }
    // Sets the list and writes it out, so that memory and file start in step. Assigning
    // saved_passwords directly, as one test does, leaves the file alone.
    void save_list(std::vector<SavedPassword> list) {
        shared_.settings.saved_passwords = std::move(list);
        shared_.settings.save(shared_.settings_error);
    }

    // Declared first and therefore destroyed last: the folder outlives the other members.
    testkit::TempDir config_;
    std::filesystem::path settings_file_;
    vitrine::app::AppShared shared_;
    FakeKeychain keychain_;
};

// A dialog as if both fields had been typed into. Everything else keeps its default; show is off,
// so a Save compares the two texts.
PasswordDialogState typed(std::string_view password, std::string_view confirmation) {
    PasswordDialogState dialog;
    dialog.password.assign(password);
    dialog.confirmation.assign(confirmation);
    return dialog;
}

}  // namespace

TEST(PasswordStrength, PoolTimesLengthGivesTheLevel) {
    struct Case {
        std::string password;
        Strength expected;
    };
    // Bits are characters times log2 of the pool, and the pool adds up the kinds of character
    // used: 26 for lower case, 36 with digits. Eight and nine letters sit on either side of the
    // step from Fair to Good, between 37.6 and 42.3 bits. An empty password has level 0 and no
    // label, which is not the same as Weak.
    const Case cases[] = {
        {"", {0, ""}},
        {"abcdefgh", {2, "Fair"}},   // 8 x log2(26) = 37.6 bits
        {"abcdefghi", {3, "Good"}},  // 42.3 bits
        {"abcdefgh1", {3, "Good"}},  // 9 x log2(36) = 46.5 bits
        {"\xC3\xA9", {1, "Weak"}},   // one character, two bytes, over a pool of 100: 6.6 bits
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         {2, "Fair"}},  // 5 characters, not 15 bytes: 33.2 bits
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b"
         "\x1c",
         {2, "Fair"}},  // controls only: a pool of 2, 28 bits
        {"Tr0ub4dor&3-Horse Battery", {4, "Strong"}},
    };
    for (const Case& c : cases) EXPECT_EQ(password_strength(c.password), c.expected) << c.password;
}

TEST_F(Passwords, DialogSetsReplacesAndRemovesTheDefault) {
    std::optional<OrganizerState> organizer;
    std::filesystem::path archive = "/data/secret.7z";
    // Seeded so that the later check means something: saving a new default has to empty this set.
    shared_.default_password_failed.insert("/data/other.zip");

    // Two different texts keep the dialog open; the default is unchanged.
    std::optional<PasswordDialogState> dialog = typed("one", "two");
    EXPECT_FALSE(apply_password_answer({PasswordAnswerKind::Save}, dialog, organizer, shared_, keychain_, archive));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->error, "Passwords do not match");
    EXPECT_FALSE(shared_.default_password);

    // Shown in clear, the password alone counts.
    dialog->show = true;
    // The confirmation still reads "two", so the next Save passes only because show switches the
    // comparison off. This option is set to see it carried into the stored default.
    dialog->encrypt_names = true;
    EXPECT_TRUE(apply_password_answer({PasswordAnswerKind::Save}, dialog, organizer, shared_, keychain_, archive));
    EXPECT_FALSE(dialog);
    ASSERT_TRUE(shared_.default_password);
    EXPECT_EQ(shared_.default_password->password.view(), "one");
    EXPECT_EQ(shared_.default_password->archive, archive);
    EXPECT_TRUE(shared_.default_password->encrypt_names);
    EXPECT_TRUE(shared_.default_password_failed.empty());

    // Reopening shows it in both fields with its options.
    dialog = open_password_dialog(shared_);
    EXPECT_EQ(dialog->password.view(), "one");
    EXPECT_EQ(dialog->confirmation.view(), "one");
    // The options come back from the default, but show does not: it was on when the password was
    // saved and is off on reopening.
    EXPECT_TRUE(dialog->encrypt_names && !dialog->show);

    // An empty text removes the default rather than setting an empty one.
    dialog = typed("", "");
    // False goes with a closed dialog here and with an open one after the mismatch above, so the
    // result cannot be used to tell whether the dialog closed.
    EXPECT_FALSE(apply_password_answer({PasswordAnswerKind::Save}, dialog, organizer, shared_, keychain_, archive));
    EXPECT_FALSE(dialog);
    EXPECT_FALSE(shared_.default_password);

    for (auto kind : {PasswordAnswerKind::RemoveDefault, PasswordAnswerKind::Cancel}) {
        // Set afresh in each round, because RemoveDefault clears it before Cancel has its turn.
        shared_.default_password = vitrine::app::DefaultPassword{arkiv::Password("kept")};
        dialog = typed("new", "new");
        apply_password_answer({kind}, dialog, organizer, shared_, keychain_, std::nullopt);
        EXPECT_FALSE(dialog);
        EXPECT_EQ(shared_.default_password.has_value(), kind == PasswordAnswerKind::Cancel);
    }

    // Organize opens the organizer empty above the dialog, which stays.
    dialog = typed("x", "x");
    apply_password_answer({PasswordAnswerKind::Organize}, dialog, organizer, shared_, keychain_, std::nullopt);
    EXPECT_TRUE(dialog);
    ASSERT_TRUE(organizer);
    EXPECT_FALSE(organizer->selected || organizer->form || organizer->error);
}

TEST_F(Passwords, UsingASavedPasswordFillsBothFieldsOrSaysWhy) {
    // Settings hold just an id and a label; the secret is looked up in the keychain by id. "pw-2"
    // is listed but gets no keychain item, which makes it the missing case.
    shared_.settings.saved_passwords = {{"pw-1", "Work"}, {"pw-2", "Gone"}};
    keychain_.items["pw-1"] = "s3cret";
    std::optional<OrganizerState> organizer;
    struct Case {
        size_t index;
        std::optional<std::string> failure;
        std::string password;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {0, std::nullopt, "s3cret", std::nullopt},
        {1, std::nullopt, "typed", "This saved password is missing from the keychain"},
        {0, "no secret service", "typed", "Keychain error: no secret service"},
        {2, std::nullopt, "typed", "earlier"},  // beyond the list: nothing happens
    };
    for (const Case& c : cases) {
        std::optional<PasswordDialogState> dialog = typed("typed", "other");
        // An older message is planted to tell the outcomes apart: success clears it, a failure
        // replaces it, and an index beyond the list leaves it.
        dialog->error = "earlier";
        // Assigned in every round, so the failure of the third case does not leak into the fourth.
        keychain_.failure = c.failure;
        apply_password_answer({PasswordAnswerKind::UseSaved, c.index}, dialog, organizer, shared_, keychain_, {});
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->password.view(), c.password);
        if (!c.error) {
            // Success also overwrites "other" in the confirmation; a Save that follows finds two
            // equal texts.
            EXPECT_EQ(dialog->confirmation.view(), c.password);
        }
        EXPECT_EQ(dialog->error.value_or(""), c.error.value_or("")) << c.index;
    }
}

TEST_F(Passwords, OrganizerNewEditAndSave) {
    std::optional<OrganizerState> organizer(std::in_place);
    save_list({{"pw-a", "A"}, {"pw-b", "B"}, {"pw-c", "C"}});
    // "pw-c" is left out on purpose: its row exists without a secret, as the second Edit below
    // needs.
    keychain_.items = {{"pw-a", "alpha"}, {"pw-b", "beta"}};

    // New counts from the list's length, whatever the labels.
    apply_organizer_action({OrganizerActionKind::Add}, organizer, shared_, keychain_);
    ASSERT_TRUE(organizer->form);
    EXPECT_EQ(organizer->form->label, "Password 4");
    // No value marks a new entry. Edit puts the row's index here, and SaveForm then rewrites that
    // row instead of appending one.
    EXPECT_FALSE(organizer->form->editing);
    organizer->form->label = "  Work  ";
    organizer->form->password.assign("w0rk");
    apply_organizer_action({OrganizerActionKind::SaveForm}, organizer, shared_, keychain_);
    EXPECT_FALSE(organizer->form);
    ASSERT_EQ(shared_.settings.saved_passwords.size(), 4u);
    // The new row goes to the end, with the spaces around its label trimmed, and becomes the
    // selected one.
    EXPECT_EQ(shared_.settings.saved_passwords[3], (SavedPassword{"pw-test-1", "Work"}));
    EXPECT_EQ(organizer->selected, 3u);
    EXPECT_EQ(keychain_.items["pw-test-1"], "w0rk");
    EXPECT_NE(settings_text().find("pw-test-1"), std::string::npos);
    EXPECT_EQ(settings_text().find("w0rk"), std::string::npos);  // the secret never reaches the file

    // Edit reads the secret; a vanished item edits as empty and is written again under its id.
    apply_organizer_action({OrganizerActionKind::Edit, 1}, organizer, shared_, keychain_);
    EXPECT_EQ(organizer->form->password.view(), "beta");
    EXPECT_EQ(organizer->form->label, "B");
    // Runs while the form for row 1 is still open; that form is simply replaced.
    apply_organizer_action({OrganizerActionKind::Edit, 2}, organizer, shared_, keychain_);
    EXPECT_EQ(organizer->form->editing, 2u);
    EXPECT_TRUE(organizer->form->password.empty());
    EXPECT_FALSE(organizer->error);
    organizer->form->password.assign("gamma");
    organizer->form->label = "C2";
    apply_organizer_action({OrganizerActionKind::SaveForm}, organizer, shared_, keychain_);
    EXPECT_EQ(keychain_.items["pw-c"], "gamma");
    EXPECT_EQ(shared_.settings.saved_passwords[2], (SavedPassword{"pw-c", "C2"}));

    // A failing read leaves the field empty without a message.
    keychain_.failure = "locked";
    apply_organizer_action({OrganizerActionKind::Edit, 0}, organizer, shared_, keychain_);
    EXPECT_TRUE(organizer->form->password.empty());
    // A failed read is silent, whereas a failed write or delete sets the error, as the next two
    // tests show.
    EXPECT_FALSE(organizer->error);
    apply_organizer_action({OrganizerActionKind::CancelForm}, organizer, shared_, keychain_);
    EXPECT_FALSE(organizer->form);
}

TEST_F(Passwords, FailedKeychainWriteChangesNothingAndReopensTheForm) {
    std::optional<OrganizerState> organizer(std::in_place);
    save_list({{"pw-a", "A"}});
    std::string before = settings_text();
    keychain_.failure = "The name is not activatable";
    for (bool editing : {false, true}) {
        apply_organizer_action({editing ? OrganizerActionKind::Edit : OrganizerActionKind::Add, 0}, organizer, shared_,
                               keychain_);
        organizer->form->label = "Changed";
        // In the editing round the read fails as well and leaves the field empty, so the secret is
        // filled in for both rounds.
        organizer->form->password.assign("typed secret");
        apply_organizer_action({OrganizerActionKind::SaveForm}, organizer, shared_, keychain_);
        ASSERT_TRUE(organizer->form);
        EXPECT_EQ(organizer->form->label, "Changed");
        EXPECT_EQ(organizer->form->password.view(), "typed secret");
        EXPECT_EQ(organizer->form->editing.has_value(), editing);
        EXPECT_EQ(organizer->error, "Keychain error: The name is not activatable");
        EXPECT_EQ(shared_.settings.saved_passwords, (std::vector<SavedPassword>{{"pw-a", "A"}}));
        EXPECT_EQ(settings_text(), before);
    }
    // A later success clears the message.
    keychain_.failure.reset();
    // Saves the form left over from the second round, which edits row 0; hence the changed label
    // appears there and no row is added.
    apply_organizer_action({OrganizerActionKind::SaveForm}, organizer, shared_, keychain_);
    EXPECT_FALSE(organizer->error);
    EXPECT_EQ(shared_.settings.saved_passwords[0].label, "Changed");
}

TEST_F(Passwords, DeleteAndMoveKeepTheFileInStep) {
    std::optional<OrganizerState> organizer(std::in_place);
    save_list({{"pw-a", "A"}, {"pw-b", "B"}, {"pw-c", "C"}});
    keychain_.items = {{"pw-a", "1"}, {"pw-b", "2"}, {"pw-c", "3"}};
    std::string before = settings_text();

    // Moving the first row up, or the last down, changes nothing and saves nothing.
    organizer->selected = 0;
    // The last member is the direction: true moves up, false down.
    apply_organizer_action({OrganizerActionKind::Move, 0, true}, organizer, shared_, keychain_);
    apply_organizer_action({OrganizerActionKind::Move, 2, false}, organizer, shared_, keychain_);
    EXPECT_EQ(shared_.settings.saved_passwords[0].id, "pw-a");
    EXPECT_EQ(organizer->selected, 0u);
    EXPECT_EQ(settings_text(), before);

    apply_organizer_action({OrganizerActionKind::Move, 0, false}, organizer, shared_, keychain_);
    EXPECT_EQ(shared_.settings.saved_passwords[1].id, "pw-a");
    // A, B, C has become B, A, C, and the selection follows its row from 0 to 1.
    EXPECT_EQ(organizer->selected, 1u);
    EXPECT_LT(settings_text().find("pw-b"), settings_text().find("pw-a"));

    // Delete removes the row and the item; a keychain failure still removes the row.
    apply_organizer_action({OrganizerActionKind::Delete, 1}, organizer, shared_, keychain_);
    // The deleted row was the selected one, so nothing stays selected.
    EXPECT_FALSE(organizer->selected);
    EXPECT_FALSE(keychain_.items.contains("pw-a"));
    EXPECT_EQ(settings_text().find("pw-a"), std::string::npos);
    keychain_.failure = "locked";
    apply_organizer_action({OrganizerActionKind::Delete, 0}, organizer, shared_, keychain_);
    EXPECT_EQ(organizer->error, "Keychain error: locked");
    // After the first Delete, index 0 meant "pw-b"; its row is gone although the keychain refused.
    EXPECT_EQ(shared_.settings.saved_passwords, (std::vector<SavedPassword>{{"pw-c", "C"}}));
    EXPECT_EQ(settings_text().find("pw-b"), std::string::npos);

    // Indices beyond the list do nothing.
    for (auto kind : {OrganizerActionKind::Edit, OrganizerActionKind::Delete, OrganizerActionKind::Move})
        apply_organizer_action({kind, 5}, organizer, shared_, keychain_);
    EXPECT_EQ(shared_.settings.saved_passwords.size(), 1u);
    EXPECT_FALSE(organizer->form);
}

TEST(PasswordForm, SaveNeedsALabelAndAPassword) {
    struct Case {
        std::string label, password;
        bool complete;
    };
    // The label is judged without its surrounding blanks, so three spaces count as none while "
    // \tW " passes. A single character is enough for the password.
    const Case cases[] = {{"Work", "x", true}, {"   ", "x", false}, {"Work", "", false}, {" \tW ", "x", true}};
    for (const Case& c : cases) {
        PasswordForm form;
        form.label = c.label;
        form.password.assign(c.password);
        EXPECT_EQ(form_complete(form), c.complete) << c.label;
    }
}
