// The commands of an archive window. Menus, the toolbar, context menus, key commands, rows, banners
// and prompts each produce an Action; the window carries them out in order with `dispatch`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include "vitrine/viewer/crumb.hpp"

namespace vitrine::viewer {

// The payload of Action::Extract. The shrink modes are those whose value with bit 0 cleared is 4.
enum class ExtractMode : uint8_t { Dialog, Here, ToFolder, SelectedOnlyDialog, ShrinkHere, ShrinkToFolder };

// Rests on the order of the enumerators: ShrinkHere is 4 and ShrinkToFolder 5, and 5 & 0xFE is 4,
// while SelectedOnlyDialog is 3 and gives 2. A mode inserted before ShrinkHere would shift the
// values and break the test.
constexpr bool is_shrink(ExtractMode mode) { return (static_cast<uint8_t>(mode) & 0xFEu) == 4; }

// One command with its payload, held in a variant so that it can be queued and compared by value.
// Commands without a payload are aliases of `Plain` told apart by their number alone. Reusing a
// number would make two names the same type, and the variant could then no longer be built from it
// or queried by it.
struct Action {
    // Payload-free commands compare equal to themselves.
    template <int N>
    struct Plain {
        // The variant's own comparison needs this operator on each alternative, even on an empty
        // one.
        bool operator==(const Plain&) const = default;
    };

    using OpenArchiveDialog = Plain<0>;
    // Paths compare by their text, without looking at the disk, so two spellings of the same file
    // make unequal actions.
    struct OpenPath {
        std::filesystem::path path;
        bool operator==(const OpenPath&) const = default;
    };
    struct OpenInNewWindow {
        std::filesystem::path path;
        bool operator==(const OpenInNewWindow&) const = default;
    };
    using NewWindow = Plain<3>;
    using AddFiles = Plain<4>;
    // An Extract made without a mode asks for the dialog.
    struct Extract {
        ExtractMode mode = ExtractMode::Dialog;
        bool operator==(const Extract&) const = default;
    };
    using Test = Plain<6>;
    using ViewFile = Plain<7>;
    using Delete = Plain<8>;
    using DeletePermanently = Plain<9>;
    using FindFiles = Plain<10>;
    using SetDefaultPassword = Plain<11>;
    using ShowDrives = Plain<12>;
    using ShowWizard = Plain<13>;
    using ShowInfo = Plain<14>;
    using ShowRepair = Plain<15>;
    using ShowSettings = Plain<16>;
    using ShowAbout = Plain<17>;
    using UpOneLevel = Plain<18>;
    using Refresh = Plain<19>;
    using SelectAll = Plain<20>;
    using CloseWindow = Plain<21>;
    // Queued by the sidebar when a clicked row asks to go somewhere; the target is moved in from
    // the RowClick.
    struct GoToCrumb {
        CrumbTarget target;
        bool operator==(const GoToCrumb&) const = default;
    };
    // Only the index travels, with no name beside it, so it has meaning only against the order of
    // the rows it was taken from.
    struct ActivateRow {
        size_t row = 0;
        bool operator==(const ActivateRow&) const = default;
    };
    struct StartRename {
        size_t row = 0;
        bool operator==(const StartRename&) const = default;
    };
    // The flag takes part in the comparison: the same name and row with a different `commit` make
    // a different action.
    struct CommitRename {
        std::string name;
        size_t row = 0;
        bool commit = false;
        bool operator==(const CommitRename&) const = default;
    };
    struct CopyPath {
        size_t row = 0;
        bool operator==(const CopyPath&) const = default;
    };
    using DragOut = Plain<27>;
    using ToggleFolderTree = Plain<28>;
    using TogglePreviewPane = Plain<29>;
    using ToggleGridView = Plain<30>;
    using ToggleDetailColumns = Plain<31>;
    struct SortBy {
        SortColumn column = SortColumn::Name;
        bool operator==(const SortBy&) const = default;
    };
    using ConfirmPendingOpen = Plain<33>;
    using Unlock = Plain<34>;
    using DiscardPendingOpen = Plain<35>;
    using AddFavorite = Plain<36>;
    struct RemoveFavorite {
        size_t index = 0;
        bool operator==(const RemoveFavorite&) const = default;
    };
    using ShowStartPage = Plain<38>;
    using ClearRecent = Plain<39>;
    // Has the same payload as RetryJob but is a type of its own, so the two are unequal even for
    // the same job number.
    struct ShowJobProgress {
        uint64_t job = 0;
        bool operator==(const ShowJobProgress&) const = default;
    };
    struct RetryJob {
        uint64_t job = 0;
        bool operator==(const RetryJob&) const = default;
    };
    using ResumeShrink = Plain<42>;
    using DismissShrinkBanner = Plain<43>;

    using Command =
        std::variant<OpenArchiveDialog, OpenPath, OpenInNewWindow, NewWindow, AddFiles, Extract, Test, ViewFile, Delete,
                     DeletePermanently, FindFiles, SetDefaultPassword, ShowDrives, ShowWizard, ShowInfo, ShowRepair,
                     ShowSettings, ShowAbout, UpOneLevel, Refresh, SelectAll, CloseWindow, GoToCrumb, ActivateRow,
                     StartRename, CommitRename, CopyPath, DragOut, ToggleFolderTree, TogglePreviewPane, ToggleGridView,
                     ToggleDetailColumns, SortBy, ConfirmPendingOpen, Unlock, DiscardPendingOpen, AddFavorite,
                     RemoveFavorite, ShowStartPage, ClearRecent, ShowJobProgress, RetryJob, ResumeShrink,
                     DismissShrinkBanner>;
    // The constructor below is the only way to make an Action from scratch, and it needs a
    // command, so there is no empty or default Action.
    Command value;

    // Only from a command: unconstrained, it would claim every type, and clang then finds it among
    // the alternatives of other variants that hold an Action.
    template <class T>
    requires std::is_constructible_v<Command, T> Action(T command) : value(std::move(command)) {}
    // Equal when both hold the same alternative and its payloads are equal.
    bool operator==(const Action&) const = default;
};

// Changing the list of alternatives forces a change here too. The numbers given to `Plain` match
// the positions in the variant, with the structs filling the gaps: GoToCrumb follows CloseWindow
// (21) at 22, and the last, DismissShrinkBanner, is 43, which makes 44. A command declared above
// but left out of the list is not caught by this count.
static_assert(std::variant_size_v<decltype(Action::value)> == 44);

}  // namespace vitrine::viewer
