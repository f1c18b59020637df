#pragma once
// What a campaign sent, as the inbox scan judges incoming mail against it: its contacts, those
// that were mailed, the subjects each was sent, and a lookup of any campaign's Message-IDs.
// Any thread; the caller holds no lock (each call takes campaign_lock briefly).
#include <memory>

#include "mail/inbox_verdict.h"

namespace quorvel {

class AppState;
class Campaign;

// The lookup keeps `state` and `campaign` and takes campaign_lock on each call: both must
// outlive the context's use.
InboxContext inbox_context(AppState& state, const std::shared_ptr<Campaign>& campaign);

}  // namespace quorvel
