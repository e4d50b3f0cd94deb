#pragma once

// The main window's flags for unapplied edits and for filling the pages. The
// window owns them; the pages read them so that filling a page does not mark
// anything changed.
struct PanelFlags {
    bool ChangesPending = false; // the page in front has edits not yet applied
    bool LoadingSettings = false; // the general pages are being filled
    bool LoadingAccount = false;  // the account page is being filled
    bool Closing = false;         // a close request asks about pending edits
};
