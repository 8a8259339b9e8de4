#pragma once
// Names shared by the pieces of the page section: its commands (toolbar and navigator buttons),
// the state of the current page row and the long work that locks the toolbar.

enum class PageCommand {
    Scan,
    Files,
    Pdf,
    Ocr,
    Pan,
    Crop,
    RotateLeft,
    RotateRight,
    Rotate180,
    FineRotation,
    Grey,
    Undo,
    Fit,
    First,
    Previous,
    Next,
    Last,
    New,
    Delete,
    Edit,
    Store,
    Cancel,
    Refresh,
    SaveAs,
    ExternalView,
    Print,
    SaveAll
};

// The current page row: shown, pending as a new row, or being changed.
enum class PageRowState { Browsing, Inserting, Editing };

// What keeps the page section busy.
enum class PageWork { None, Import, Pdf, Ocr, Scan, Devices, Store };
