// The progress calls recorded, with the main dialog's rules: a shown meter answers with
// the position set last and takes the status line's place.
#include "ui/progress_host.h"

#include "core/progress.h"
#include "ui/ui.h"

ProgressRecord progress_record;

void progress_record_reset() {
    progress_record = ProgressRecord();
    meter_visible = false;
}

int32_t progress_shown() { return meter_visible ? progress_record.meter_position : -1; }

void progress_show(uint16_t percent) {
    if (!meter_visible) return;
    progress_record.meter_position = percent;
    progress_record.calls.push_back({ProgressCall::SHOW, percent, std::string()});
}

void progress_status(const char* text) {
    if (meter_visible) return;
    progress_record.calls.push_back({ProgressCall::STATUS, 0, text});
}

void progress_repaint() { progress_record.calls.push_back({ProgressCall::REPAINT, 0, std::string()}); }
