#include "vrdlsim/download_device.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vrdl::vrdlsim {

namespace {

// Commands followed by data from the host. One added here also needs a case in write_data, or its
// data is taken in and then answered as not supported.
bool is_write(std::uint16_t cmd) {
  return cmd == VRDL_WRITE_MEMORY || cmd == VRDL_WRITE_STORAGE || cmd == VRDL_STORAGE_IOCTL;
}

// Commands answered with bare data and no response record. A command in neither list goes to run.
bool is_read(std::uint16_t cmd) {
  switch (cmd) {
    case VRDL_GET_COMMAND_FEATURE:
    case VRDL_REPORT_DEVICE_INFO:
    case VRDL_READ_MEMORY:
    case VRDL_READ_STORAGE:
    case VRDL_READ_STORAGE_INFO:
    case VRDL_READ_STORAGE_CHIPID:
    case VRDL_REPORT_RESULT:
      return true;
    default:
      return false;
  }
}

// The device's own bytes, at most as many as the host asked for.
Bytes head(ByteView own, std::size_t asked) {
  const std::size_t n = std::min(own.size(), asked);
  return Bytes(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

Bytes Reply::bytes() const {
  // Data goes out ahead of the response record.
  Bytes out = data;
  if (response) {
    const auto image = response->encode();
    out.insert(out.end(), image.begin(), image.end());
  }
  return out;
}

DownloadDevice::DownloadDevice(Config config) : config_(std::move(config)), memory_(std::uint64_t{1} << 32, 0x00) {
  for (const auto& [number, size] : config_.partitions) add_partition(number, size);
}

void DownloadDevice::add_partition(std::uint16_t number, std::uint64_t size) {
  // Adding a number that already exists replaces that partition with a new one, and what was
  // written to it is lost.
  partitions_.insert_or_assign(number, SparseMemory(size, 0xFF));
}

SparseMemory& DownloadDevice::partition(std::uint16_t number) {
  auto it = partitions_.find(number);
  if (it == partitions_.end()) throw std::out_of_range("no storage partition " + std::to_string(number));
  return it->second;
}

std::size_t DownloadDevice::receive_buffer() const {
  const auto own = config_.device_info.buffer_length;
  // A buffer length of 0 in the device info stands for the default size.
  return own != 0 ? own : CMDLANE_DEFAULT_BUFFER_SIZE;
}

// The stream may be cut anywhere. With 4 data bytes still expected and 10 given, the first 4
// finish the data phase and the other 6 begin the next command record. An incomplete record is
// kept for the next call.
std::vector<Reply> DownloadDevice::feed(ByteView host_bytes) {
  std::vector<Reply> out;
  std::size_t pos = 0;
  while (pos < host_bytes.size()) {
    Reply r;
    if (expecting() > 0) {
      const std::size_t n = std::min(expecting(), host_bytes.size() - pos);
      r = accept_data(host_bytes.subspan(pos, n));
      pos += n;
    } else {
      const std::size_t n = std::min(VRDL_UART_CMD_PAYLOAD_LEN - partial_command_.size(), host_bytes.size() - pos);
      partial_command_.insert(partial_command_.end(), host_bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                              host_bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
      if (partial_command_.size() < VRDL_UART_CMD_PAYLOAD_LEN) continue;
      r = handle_command(partial_command_);
      // Cleared only after the call, which reads the record through a view of this buffer.
      partial_command_.clear();
    }
    if (!r.silent()) out.push_back(std::move(r));
  }
  return out;
}

// Drops a half-received record and an open data phase. Memory, partitions, recorded state and
// waiting faults stay as they are.
void DownloadDevice::reset_stream() {
  pending_.reset();
  partial_command_.clear();
}

// Each fault counts down on the commands it matches, with 0 matching every command, and is removed
// once it fires. With nth at 2, the first match lowers it to 1 and the second fires it. Several
// may fire on one command; of two of the same kind, the later in the list wins.
DownloadDevice::Actions DownloadDevice::fire_faults(std::uint16_t vrdl_cmd) {
  Actions a;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->vrdl_cmd != 0 && it->vrdl_cmd != vrdl_cmd) {
      ++it;
      continue;
    }
    if (--it->nth > 0) {
      ++it;
      continue;
    }
    switch (it->kind) {
      case Fault::Kind::bad_magic: a.magic = static_cast<std::uint8_t>(it->value); break;
      case Fault::Kind::error_status: a.status = static_cast<std::uint8_t>(it->value); break;
      case Fault::Kind::short_data: a.short_length = it->value; break;
      case Fault::Kind::silent: a.silent = true; break;
    }
    it = faults_.erase(it);
  }
  return a;
}

bool DownloadDevice::supported(std::uint16_t vrdl_cmd) const {
  // Must work whatever the bitmap says, because this command is how the host gets the bitmap.
  if (vrdl_cmd == VRDL_GET_COMMAND_FEATURE) return true;
  const int bit = cmdlane_feature_bit(vrdl_cmd);
  if (bit < 0) return false;
  // Bit 10, for example, is bit 2 of byte 1. A bit beyond the end of the bitmap counts as not
  // supported.
  const auto byte = static_cast<std::size_t>(bit / 8);
  return byte < config_.feature_bitmap.size() && ((config_.feature_bitmap[byte] >> (bit % 8)) & 1) != 0;
}

Reply DownloadDevice::respond(std::uint8_t status, const Actions& a, Event event) const {
  Reply r;
  // A silent reply also carries no event.
  if (a.silent) return r;
  r.response = CMDLANE_RESPONSE_PACKET_T::make(status);
  if (a.magic) r.response->magic = *a.magic;
  r.event = event;
  return r;
}

Reply DownloadDevice::handle_command(ByteView command_packet) {
  if (pending_) throw std::logic_error("command record while a data phase is awaited");
  if (command_packet.size() != VRDL_UART_CMD_PAYLOAD_LEN) return respond(VRDL_STATUS_ERROR, {});
  const auto cmd = CMDLANE_CMD_PACKET_T::decode(command_packet);
  ++state_.command_count;
  if (config_.record_commands) state_.commands.push_back(cmd);
  const Actions a = fire_faults(cmd.vrdl_cmd);
  const bool ok = supported(cmd.vrdl_cmd);

  if (is_read(cmd.vrdl_cmd)) {
    if (a.silent || a.status || !ok) return {};
    return read_reply(cmd, a);
  }

  if (is_write(cmd.vrdl_cmd)) {
    Pending p;
    p.cmd = cmd;
    p.actions = a;
    p.remaining = cmd.data_length;
    if (a.status)
      p.refusal = *a.status;
    else if (!ok)
      p.refusal = VRDL_STATUS_COMMAND_NOT_SUPPORT;
    else if (cmd.data_length > receive_buffer())
      p.refusal = VRDL_STATUS_ERROR;
    if (!p.refusal && !a.silent) p.data.reserve(cmd.data_length);
    pending_ = std::move(p);
    if (pending_->remaining == 0) return finish_data_phase();
    Reply r;
    r.expect = pending_->remaining;
    return r;
  }

  if (a.silent) return {};
  Event event = Event::none;
  const std::uint8_t status = a.status ? *a.status : !ok ? VRDL_STATUS_COMMAND_NOT_SUPPORT : run(cmd, event);
  return respond(status, a, event);
}

// Too much data throws before anything is changed. Bytes of a refused or silenced write are
// counted but not stored. With 6 remaining, 4 bytes leave an expectation of 2, and the next 2
// finish the phase.
Reply DownloadDevice::accept_data(ByteView data) {
  if (!pending_ || data.size() > pending_->remaining)
    throw std::invalid_argument("more host data than the data phase holds");
  if (!pending_->refusal && !pending_->actions.silent)
    pending_->data.insert(pending_->data.end(), data.begin(), data.end());
  pending_->remaining -= data.size();
  if (pending_->remaining == 0) return finish_data_phase();
  Reply r;
  r.expect = pending_->remaining;
  return r;
}

Reply DownloadDevice::finish_data_phase() {
  // Taken out and cleared first, so the phase is already closed when the observer is called.
  Pending p = std::move(*pending_);
  pending_.reset();
  if (p.actions.silent) return {};
  const std::uint8_t status = p.refusal ? *p.refusal : write_data(p.cmd, p.data);
  // The observer hears of writes that write_data turned down, with their status, but not of those
  // refused beforehand.
  if (!p.refusal && write_observer_) write_observer_(p.cmd, p.data, status);
  return respond(status, p.actions);
}

Reply DownloadDevice::read_reply(const CMDLANE_CMD_PACKET_T& cmd, const Actions& a) {
  Reply r;
  const std::size_t n = cmd.data_length;
  switch (cmd.vrdl_cmd) {
    case VRDL_GET_COMMAND_FEATURE:
      r.data = head(config_.feature_bitmap, n);
      break;
    case VRDL_REPORT_DEVICE_INFO: {
      const Bytes info = config_.device_info.encode();
      // Cut twice: first to the length this device is set to report, then to what the host asked
      // for.
      r.data = head(ByteView(info).first(std::min(config_.device_info_length, info.size())), n);
      break;
    }
    case VRDL_READ_MEMORY:
      // A range that does not fit wholly gives no data at all, not the part that fits.
      if (memory_.contains(cmd.data_address, n)) r.data = memory_.read(cmd.data_address, n);
      break;
    case VRDL_READ_STORAGE: {
      auto it = partitions_.find(cmd.cmd_para);
      if (it != partitions_.end() && it->second.contains(cmd.data_address, n))
        r.data = it->second.read(cmd.data_address, n);
      break;
    }
    case VRDL_READ_STORAGE_INFO: {
      auto it = config_.storage_info.find(cmd.cmd_para);
      if (it != config_.storage_info.end()) {
        r.data = head(it->second, n);
        // Filled up with zeros to the length asked, unlike the other reads, which may come back
        // short: 8 stored bytes and 16 asked give 8 bytes and 8 zeros.
        r.data.resize(n, 0x00);
      }
      break;
    }
    case VRDL_READ_STORAGE_CHIPID:
      r.data = head(config_.chip_id, n);
      break;
    case VRDL_REPORT_RESULT:
      r.data = head(config_.report_data, n);
      break;
    default:
      break;
  }
  // Can only shorten the reply; a limit above its size changes nothing.
  if (a.short_length && r.data.size() > *a.short_length) r.data.resize(*a.short_length);
  return r;
}

std::uint8_t DownloadDevice::run(const CMDLANE_CMD_PACKET_T& cmd, Event& event) {
  switch (cmd.vrdl_cmd) {
    case VRDL_INIT_STORAGE:
      state_.init_para = cmd.cmd_para;
      return VRDL_STATUS_OK;
    case VRDL_SET_STORAGE_CLK:
      state_.clock = cmd.data_address;
      return VRDL_STATUS_OK;
    case VRDL_ERASE_STORAGE: {
      auto it = partitions_.find(cmd.cmd_para);
      if (it == partitions_.end()) return VRDL_STATUS_ERROR;
      SparseMemory& part = it->second;
      // Checked before the address, so an empty erase succeeds even beyond the end.
      if (cmd.data_length == 0) return VRDL_STATUS_OK;
      // Keeps the subtraction below from wrapping around. In a partition of 0x1000 bytes, an erase
      // from 0xC00 is cut to 0x400 bytes.
      if (cmd.data_address >= part.size()) return VRDL_STATUS_ERROR;
      // An erase reaching past the end stops there: the whole-storage erase
      // asks for 0xFFFFFFFF bytes.
      part.fill(cmd.data_address, std::min<std::uint64_t>(cmd.data_length, part.size() - cmd.data_address));
      return VRDL_STATUS_OK;
    }
    // Nothing is executed: the address is recorded and the event tells the caller that a call was
    // requested.
    case VRDL_CALL_FUNCTION:
      state_.calls.push_back(cmd.data_address);
      event = Event::called;
      return VRDL_STATUS_OK;
    case VRDL_SWITCH_FUNCTION:
      state_.switches.push_back(cmd.data_address);
      event = Event::switched;
      return VRDL_STATUS_OK;
    case VRDL_TRANSACTION_FINISH:
      state_.finishes.push_back({cmd.cmd_para, cmd.data_address});
      event = Event::finished;
      return VRDL_STATUS_OK;
    default:
      return VRDL_STATUS_COMMAND_NOT_SUPPORT;
  }
}

// Writes the whole block or nothing, since the range is checked first.
std::uint8_t DownloadDevice::write_data(const CMDLANE_CMD_PACKET_T& cmd, const Bytes& data) {
  switch (cmd.vrdl_cmd) {
    case VRDL_WRITE_MEMORY:
      if (!memory_.contains(cmd.data_address, data.size())) return VRDL_STATUS_ERROR;
      memory_.write(cmd.data_address, data);
      return VRDL_STATUS_OK;
    case VRDL_WRITE_STORAGE: {
      auto it = partitions_.find(cmd.cmd_para);
      if (it == partitions_.end() || !it->second.contains(cmd.data_address, data.size())) return VRDL_STATUS_ERROR;
      it->second.write(cmd.data_address, data);
      return VRDL_STATUS_OK;
    }
    case VRDL_STORAGE_IOCTL:
      return storage_ioctl(cmd.cmd_para, data);
    default:
      return VRDL_STATUS_COMMAND_NOT_SUPPORT;
  }
}

// The cases break and do not return, so that each request reaching this point is recorded with its
// status, failed ones included.
std::uint8_t DownloadDevice::storage_ioctl(std::uint16_t mode, const Bytes& data) {
  std::uint8_t status = VRDL_STATUS_OK;
  switch (mode) {
    case IOCTL_FW_UPGRADE_ENTER:
      state_.upgrade_mode = true;
      break;
    case IOCTL_FW_UPGRADE_EXIT:
      state_.upgrade_mode = false;
      break;
    case IOCTL_IDTABLE_UPDATE:
      // A record of the wrong length leaves the stored one unchanged.
      if (data.size() == FLASH_ID_RECORD_LEN)
        state_.flash_id_record = data;
      else
        status = VRDL_STATUS_ERROR;
      break;
    case IOCTL_FW_CHECK: {
      // Starts as an error, so every failed check below can simply leave the case. The length is
      // tested before the four little-endian words are read.
      status = VRDL_STATUS_ERROR;
      if (data.size() != FW_CHECK_REQUEST_LEN) break;
      const std::uint32_t part = get_le32(&data[0]);
      const std::uint32_t start = get_le32(&data[4]);
      const std::uint32_t length = get_le32(&data[8]);
      const std::uint32_t crc = get_le32(&data[12]);
      // The partition number comes as 32 bits and is checked before it is narrowed, since 0x10001
      // would otherwise pass for partition 1.
      auto it = part <= 0xFFFF ? partitions_.find(static_cast<std::uint16_t>(part)) : partitions_.end();
      if (it != partitions_.end() && it->second.contains(start, length) && it->second.crc32(start, length) == crc)
        status = VRDL_STATUS_OK;
      break;
    }
    default:
      status = VRDL_STATUS_COMMAND_NOT_SUPPORT;
      break;
  }
  state_.ioctls.push_back({mode, data, status});
  return status;
}

}  // namespace vrdl::vrdlsim
