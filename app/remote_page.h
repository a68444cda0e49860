// The remote panel: one page with its style and script inside, asking
// nothing of any other site. It shows the status live and has Play/Stop and
// a large Skip; it fits a phone's screen.
#pragma once

const char* remote_panel_page();
