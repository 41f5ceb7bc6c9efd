// One full repaint of the hex dump at 1280x1024 with a full 0x80000-byte buffer, and one line scrolled
// plus repaint. Needs a display: run under xvfb-run -a -s "-screen 0 1280x1024x24".
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <cstdio>
#include <random>
#include <vector>

#include "hexdump/dump_ctrl.h"

// The application object wxEntryStart needs before any window can be made; OnInit does nothing,
// and the window is made later in Shared.
class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

namespace {

struct Setup {
  wxFrame* frame = nullptr;
  CDumpCtrl* dump = nullptr;
  wxBitmap bitmap;
};

Setup& Shared() {
  // Built once, on the first call from either benchmark, after main has started wx: 0x80000 bytes
  // from a fixed seed, so every run paints the same data, with a selection from 100 to 400.
  static Setup setup = [] {
    Setup s;
    s.frame = new wxFrame(nullptr, wxID_ANY, wxS("bench"));
    s.frame->SetClientSize(1280, 1024);
    s.dump = new CDumpCtrl(s.frame, wxID_ANY, wxPoint(0, 0), wxSize(1280, 1024));
    s.dump->SetReadOnly(true);
    s.dump->EnableRangeSelection(true);
    std::vector<uint8_t> bytes(0x80000);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    s.dump->SetData(static_cast<int>(bytes.size()), bytes.data());
    s.dump->SetSelection(100, 400, false);
    s.bitmap = wxBitmap(1280, 1024, 24);
    return s;
  }();
  return setup;
}

void BM_FullRepaint(benchmark::State& state) {
  Setup& s = Shared();
  // Painting into a memory bitmap times the drawing alone, with the frame never shown.
  wxMemoryDC dc(s.bitmap);
  for (auto _ : state) s.dump->PaintTo(dc);
  state.counters["items_per_page"] = s.dump->model().items_per_page();
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_ScrollOneLineAndRepaint(benchmark::State& state) {
  Setup& s = Shared();
  wxMemoryDC dc(s.bitmap);
  int pos = 0;
  for (auto _ : state) {
    // Steps one line per iteration and wraps back to the top: with scroll_max 99, the positions
    // run 1 to 99, then 0, then 1.
    pos = (pos + 1) % (s.dump->model().scroll_max() + 1);
    s.dump->model().ScrollTo(pos);
    s.dump->PaintTo(dc);
  }
}
BENCHMARK(BM_ScrollOneLineAndRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // With no display wxEntryStart fails, and the program ends with 0 after the hint.
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run -a -s \"-screen 0 1280x1024x24\"\n");
    return 0;
  }
  // wxEntryStart leaves OnInit uncalled, so it is called here.
  wxTheApp->CallOnInit();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
