// What the flowchart costs: counting the step statistics of a large campaign (in one hold of
// campaign_lock and in slices, with the longest wait a campaign thread would see), taking the
// picture, and on the UI thread a full repaint, a hover change, a drag step and a pointer sweep
// over the whole surface.
// Usage: flow_canvas_bench [contacts, default 100000] [repetitions, default 50]
#include <time.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "engine/flow_picture.h"
#include "gui/common/theme.h"
#include "gui/editors/flow_canvas.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "support/test_support.h"

using namespace quorvel;
using namespace std::chrono;
using Ms = duration<double, std::milli>;
using bench::measure;
using bench::median;
using bench::thread_cpu_ms;

namespace {

// Nodes are built by index 0 to 49; node_id turns an index into its 1-based id.
constexpr int kNodes = 50;

// How long `work` took and the longest a probe thread waited for campaign_lock meanwhile.
void timed_with_probe(const char* what, AppState& state, const std::function<void()>& work) {
  const bench::Timed t = bench::timed_with_probe(state, work);
  std::printf("%-46s wall %8.2f ms   cpu %8.2f ms   longest campaign_lock wait %6.2f ms\n", what, t.ms,
              t.cpu_ms, t.longest_wait_ms);
}

std::string node_id(int i) {
  // Every fifth index is a condition: index 4 gives "check_5", index 0 gives "step_1".
  return (i % 5 == 4 ? "check_" : "step_") + std::to_string(i + 1);
}

// A chain of 50 nodes on a 10 by 5 grid, every fifth a condition; contacts with send records
// over a few consecutive steps each, spread along the chain.
std::shared_ptr<Campaign> big_campaign(AppState& state, int contacts) {
  // The lock is held for the whole build. Ten nodes per row at x = 50 + 200 * column and y = 50 +
  // 220 * row, so index 49 lands at (1850, 930).
  auto campaign = std::make_shared<Campaign>("Big", testing::test_epoch());
  auto s = state.lock();
  CampaignData& d = campaign->edit(s);
  std::vector<std::string> steps;
  for (int i = 0; i < kNodes; ++i) {
    const std::string id = node_id(i);
    const double x = 50 + (i % 10) * 200, y = 50 + (i / 10) * 220;
    std::unique_ptr<FlowNode> node;
    if (i % 5 == 4) {
      // Indices 4, 14, 24 and so on test replies, 9, 19 and so on test opens. YES goes to the next
      // node and NO skips one; the last node, index 49, gets no YES and a null NO.
      node = std::make_unique<ConditionNode>(id, x, y, i % 10 == 4 ? "If replied" : "If opened");
      if (i + 1 < kNodes) node->connections["YES"] = node_id(i + 1);
      node->connections["NO"] = i + 2 < kNodes ? Json(node_id(i + 2)) : Json(nullptr);
    } else {
      // Every third index offers three templates. Forty of the fifty nodes are steps, and only
      // their ids go into steps.
      node = std::make_unique<StepNode>(id, x, y,
                                        i % 3 == 0 ? std::vector<std::string>{"Intro", "Alt", "Third"}
                                                   : std::vector<std::string>{"Follow up"});
      if (i + 1 < kNodes) node->connections["next"] = node_id(i + 1);
      steps.push_back(id);
    }
    d.flow_nodes.insert({id, std::move(node)});
  }
  d.start_node_id = node_id(0);

  std::vector<Json> list;
  list.reserve(contacts);
  for (int i = 0; i < contacts; ++i) {
    const std::string email = "person" + std::to_string(i) + "@example.org";
    list.push_back(Json{{"name", "Person " + std::to_string(i)}, {"email", email}});
    Json entry = new_tracking_entry();
    // first = i % 36 and count = i % 5, so the largest index used is 35 + 3 = 38, inside the 40
    // steps; for i = 37 the contact has steps[1] and steps[2] sent.
    const int first = i % static_cast<int>(steps.size() - 4), count = i % 5;
    for (int k = 0; k < count; ++k)
      entry["steps"][steps[first + k]] = Json{{"status", "sent"}, {"sent_at", "2026-03-01T10:00:00"}};
    // About one contact in three opened, one in eleven replied and one in twenty-nine bounced,
    // enough to give every counter a non-zero value.
    entry["opened"] = i % 3 == 0;
    entry["replied"] = i % 11 == 0;
    entry["bounced"] = i % 29 == 0;
    d.email_tracking.put(email, entry);
  }
  d.contacts.assign(list);
  // insert_or_assign replaces any campaign already named "Big".
  s->campaigns.insert_or_assign("Big", campaign);
  return campaign;
}

}  // namespace

int main(int argc, char** argv) {
  // Falls back to the offscreen platform only when the caller set none, so the bench runs without
  // a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  apply_application_theme(app);
  const int contacts = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 50;

  AppState state;
  const auto campaign = big_campaign(state, contacts);
  std::printf("campaign of %d contacts, flow of %d nodes\n", contacts, kNodes);

  std::unordered_map<std::string, StepStats> stats;
  measure("count_step_stats, one hold", 5, [&] {
    auto s = state.lock();
    // The one-hold run keeps campaign_lock for the whole count; the sliced overload takes the
    // state and the campaign name instead, and the probe reports the longest wait while it runs.
    stats = count_step_stats(campaign->view(s));
  });
  timed_with_probe("count_step_stats, sliced (one run)", state,
                   [&] { stats = count_step_stats(state, "Big"); });
  FlowPicture picture;
  measure("flow_picture snapshot", reps, [&] {
    auto s = state.lock();
    picture = flow_picture(campaign->view(s));
  });
  // The picture carries the sliced run's counts into the canvas.
  picture.stats = stats;

  FlowCanvas canvas;
  canvas.resize(canvas.sizeHint());
  canvas.show();
  // Processing the show events first gives the viewport its final size before the image is sized
  // from it.
  QApplication::processEvents();
  QWidget* surface = canvas.viewport();
  QImage image(surface->size(), QImage::Format_ARGB32_Premultiplied);
  // Renders straight into the image, so each timing is the cost of painting the viewport.
  const auto paint = [&] { surface->render(&image); };
  std::printf("surface %d x %d px\n", surface->width(), surface->height());

  measure("set_picture (layout, no paint)", reps, [&] { canvas.set_picture(picture); });
  measure("first repaint at zoom 1 (texts drawn)", 1, paint);
  measure("full repaint at zoom 1", reps, paint);
  canvas.zoom_fit();
  std::printf("zoom after fit: %.3f\n", canvas.zoom_level());
  measure("first repaint at zoom-fit (texts drawn)", 1, paint);
  measure("full repaint at zoom-fit", reps, paint);
  // Each step is a new size: the layout measures and the paint draws every text anew.
  measure("zoom step (layout + repaint at the new size)", 10, [&] {
    canvas.zoom_in();
    paint();
  });
  canvas.zoom_fit();
  paint();

  // Sends a synthetic move straight to the viewport and returns after it is handled; `held` lets
  // the same helper drive the drag below.
  const auto move = [&](QPointF at, Qt::MouseButtons held = Qt::NoButton) {
    QMouseEvent event(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(surface, &event);
  };
  const double z = canvas.zoom_level();
  // Two points 200 canvas units apart, the grid's column pitch, scaled into surface pixels by the
  // zoom; the zoom-1 loop divides z back out to return to (120, 100) and (320, 100).
  const QPointF over_a(120 * z, 100 * z), over_b(320 * z, 100 * z);
  int flip = 0;
  measure("hover change (move + repaint) at zoom-fit", reps, [&] {
    // ++flip % 2 alternates the target: odd counts go to over_a, even ones to over_b.
    move(++flip % 2 ? over_a : over_b);
    paint();
  });
  canvas.zoom_reset();
  // Painting once after the zoom change keeps that repaint out of the first zoom-1 hover timing.
  paint();
  measure("hover change (move + repaint) at zoom 1", reps, [&] {
    move(++flip % 2 ? over_a / z : over_b / z);
    paint();
  });

  {
    const QPointF from(120, 100);
    // The press at (120, 100) starts the drag; the release at the same point ends it after the
    // timed moves.
    QMouseEvent press(QEvent::MouseButtonPress, from, surface->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &press);
    int step = 0;
    measure("drag step (move + layout + repaint)", reps, [&] {
      ++step;
      // Offsets cycle through 0 to 39 across and 0 to 19 down, so each step is a new position;
      // step 25 moves by (25, 5).
      move(from + QPointF(step % 40, step % 20), Qt::LeftButton);
      paint();
    });
    QMouseEvent release(QEvent::MouseButtonRelease, from, surface->mapToGlobal(from), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &release);
  }

  // Every 10 px over the surface, each move followed by whatever repaint it asked for.
  std::vector<double> sweep;
  int changes = 0;
  auto last = canvas.hovered_item();
  const double cpu0 = thread_cpu_ms();
  for (int y = 0; y < surface->height(); y += 10)
    for (int x = 0; x < surface->width(); x += 10) {
      const auto t0 = steady_clock::now();
      move(QPointF(x, y));
      // Runs whatever repaint the move scheduled, so each sample includes it, unlike the timed
      // hover loops that paint by hand.
      QApplication::processEvents();
      sweep.push_back(Ms(steady_clock::now() - t0).count());
      if (canvas.hovered_item() != last) {
        ++changes;
        last = canvas.hovered_item();
      }
    }
  // CPU time of this thread only, through thread_cpu_ms.
  const double cpu = thread_cpu_ms() - cpu0;
  double total = 0;
  for (double t : sweep) total += t;
  std::printf(
      "%-46s %zu moves, %d hover changes: total %.1f ms (cpu %.1f ms), median %.3f ms, worst %.2f ms\n",
      "hover sweep at zoom 1 (move + processEvents)", sweep.size(), changes, total, cpu, median(sweep),
      *std::max_element(sweep.begin(), sweep.end()));
  return 0;
}
