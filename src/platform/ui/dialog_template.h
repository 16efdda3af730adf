// A dialog's description as its resource gives it: template id, caption, size in dialog units,
// font, and the control table (id, class, text, rectangle in dialog units, styles, resize
// anchors). Dialog builds its widgets from it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmora::ui {

// Controls without an id of their own (labels, icons, frames).
inline constexpr int kNoControlId = -1;
// Ids of the standard buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

enum class ControlClass {
    PushButton,
    DefPushButton,
    Edit,
    Static,
    Icon,     // artwork by name (ControlDef::artwork)
    ComboBox, // a drop-down list
    ListView, // report view (columns with headers) or list mode (kListMode)
    RichEdit, // read-only formatted text
    CheckBox,
    GroupBox,
};

// Control styles.
enum ControlStyle : unsigned {
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kReadOnly = 1u << 2,
    kPassword = 1u << 3,   // edit: echo as bullets
    kMultiLine = 1u << 4,  // edit
    kListMode = 1u << 5,   // list view: one column without a header
    kSingleSel = 1u << 6,  // list view
    kCheckBoxes = 1u << 7, // list view: a check box per row
    kIconView = 1u << 8,   // list view: shown as icons until switched to report view
};

// Resize anchors: what a control does when the dialog grows by (dx, dy).
enum ResizeAnchor : unsigned {
    kMoveX = 1u << 0,
    kMoveY = 1u << 1,
    kSizeX = 1u << 2,
    kSizeY = 1u << 3,
};

struct ControlDef {
    ControlDef() = default;
    ControlDef(int id, ControlClass cls, std::wstring text, int x, int y, int cx, int cy, unsigned style = 0,
               unsigned anchor = 0, std::string artwork = {})
        : id(id), cls(cls), text(std::move(text)), x(x), y(y), cx(cx), cy(cy), style(style), anchor(anchor),
          artwork(std::move(artwork))
    {
    }

    int id = kNoControlId;
    ControlClass cls = ControlClass::Static;
    std::wstring text;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    unsigned style = 0;
    unsigned anchor = 0;
    std::string artwork; // ControlClass::Icon
};

struct DialogTemplate {
    int id = 0;
    std::wstring caption;
    int cx = 0, cy = 0; // dialog units
    std::wstring font = L"MS Shell Dlg";
    int pointSize = 8;
    std::vector<ControlDef> controls;
};

} // namespace velmora::ui
