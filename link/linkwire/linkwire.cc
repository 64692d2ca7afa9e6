#include "linkwire/linkwire.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"

namespace vrdl {

Linkwire::Linkwire(Logger& log) : LOG(log) {
  print_string.assign(65536, 0);
  print_string_len = print_string.size();

  // Placeholders until a transport is registered: nothing arrives, nothing
  // leaves, and transport commands answer nothing.
  read = [](std::size_t, double) { return Bytes{}; };
  write = [](ByteView) -> long long { return 0; };
  ioctl = [](const std::string&, const IoctlArgs&) { return IoctlValue{}; };
  loop_hint = [this](std::string_view str) {
    console_print(str);
    LOG.debug(str);
  };

  // The handlers are bound through virtual calls, so a derived class's
  // override is what the table runs.
  uart_cmd_dict[UART_CONNECT] = [this](const std::optional<Bytes>& p) { return device_connect(p); };
  uart_cmd_dict[UART_DISCONNECT] = [this](const std::optional<Bytes>& p) { return device_disconnect(p); };
  uart_cmd_dict[UART_INQUIRY_STATUS] = [this](const std::optional<Bytes>& p) { return device_inquiry(p); };
  uart_cmd_dict[UART_REPORT_PROTOCOL_INFO] = [this](const std::optional<Bytes>& p) {
    return device_report_info(p);
  };
  uart_cmd_dict[UART_OPEN_PROTOCOL] = [this](const std::optional<Bytes>& p) {
    return device_open_protocol(p);
  };
  uart_cmd_dict[UART_SET_BAUDRATE] = [this](const std::optional<Bytes>& p) {
    return device_change_baudrate(p);
  };

  uart_packet_type = {UART_PACKET_TYPE_DATA, UART_PACKET_TYPE_ISO, UART_PACKET_TYPE_RSP};
  respond_packet_type = {UART_PACKET_TYPE_RSP};

  setting_cmd_Dict["payload"] = [this](long long v) { return set_payload_size(v); };
  setting_cmd_Dict["baudrate"] = [this](long long v) { return change_baudrate(v); };
  setting_cmd_Dict["reboot"] = [this](long long v) { return reboot(v); };
  setting_cmd_Dict["transparent"] = [this](long long v) { return transparent_switch(v != 0); };
}

// Destruction marks the link closed and ends a connect-magic thread; the
// wait of release() is not repeated, because the join already waits for
// the thread's last pass.
Linkwire::~Linkwire() {
  join_sub_thread();
  close();
}

void Linkwire::interface_register(Transport& transfer_device) {
  transfer_handle = &transfer_device;
  Transport* t = &transfer_device;
  // The connect-magic thread calls write under the same lock.
  std::lock_guard<std::recursive_mutex> l(write_mu_);
  read = [t](std::size_t n, double timeout) { return t->read(n, timeout); };
  write = [t](ByteView data) { return t->write(data); };
  ioctl = [t](const std::string& cmd, const IoctlArgs& para) { return t->ioctl(cmd, para); };
  if (transfer_handle->reliable()) {
    transparent = true;
    open_inquiry_interval = 0.2;
  }
}

void Linkwire::load_math_lib(const std::string& lib_path) {
  if (numassist) return;
  numassist = std::make_unique<Numassist>(LOG);
  numassist->Load_C_Lib(lib_path);
}

void Linkwire::set_protocol_ready(bool ready) { protocol_state = ready ? LINKWIRE_OK : LINKWIRE_BUSY; }

void Linkwire::close() { usp_connection = false; }

void Linkwire::release() {
  close();
  clock().sleep_for(seconds(connect_wait + 0.01));
}

Numassist& Linkwire::math() {
  if (!numassist) throw Error("link has no math object: load_math_lib was not called");
  return *numassist;
}

std::uint8_t Linkwire::head_crc(const UART_PACKET_HEAD_T::Image& image) {
  return static_cast<std::uint8_t>(math().crc8_maxim_c(ByteView(image), UART_PACKET_HEAD_LEN - 1));
}

}  // namespace vrdl
