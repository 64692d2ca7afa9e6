// Packets per second that the host side of the link sustains: frame one
// 1024-byte payload (CRC-8, CRC-16 through the native library), write it,
// let the simulated device parse, check and acknowledge it, and take the
// acknowledgement back through the head search. No wire pacing, so the
// figure is the link code's own cost per packet.
#include <benchmark/benchmark.h>

#include "devsim/fake_transport.h"
#include "devsim/sim_device.h"
#include "linkwire/linkwire.h"
#include "logger/logger.h"

namespace vrdl {
namespace {

struct Bench {
  Bench() : log("", CRITICAL + 10, CRITICAL + 10), device(transport), link(log) {
    transport.set_recording(false);
    device.set_recording(false);
    link.interface_register(transport);
    link.load_math_lib(VRDL_BIN_DIR);
  }
  Logger log;
  devsim::FakeTransport transport;
  devsim::SimDevice device;
  Linkwire link;
};

void BM_AcknowledgedPacket(benchmark::State& state) {
  Bench b;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (auto _ : state) {
    int status = b.link.send_uart_data_packet(payload, payload.size(), LINKWIRE_TYPE_VRDL * 256);
    if (status != LINKWIRE_OK) state.SkipWithError("packet not acknowledged");
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_AcknowledgedPacket)->Arg(1024)->Arg(16);

// The same traffic through write_linkwire_payload, as the download layer
// sends a data block: 64 KiB in 1024-byte packets per iteration.
void BM_PayloadOf64KiB(benchmark::State& state) {
  Bench b;
  Bytes payload(64 * 1024, 0x5A);
  for (auto _ : state) {
    std::size_t sent = b.link.write_linkwire_payload(payload, payload.size(), LINKWIRE_TYPE_VRDL * 256);
    if (sent != payload.size()) state.SkipWithError("payload not delivered");
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_PayloadOf64KiB);

}  // namespace
}  // namespace vrdl

BENCHMARK_MAIN();
