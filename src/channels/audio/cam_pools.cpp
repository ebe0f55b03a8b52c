// Command and data pools and the device's command queues. Every release
// counts one credit: the host's view of free buffers is the pools' content.

#include <new>

#include "channels/audio/cam.h"
#include "channels/audio/cam_trace.h"
#include "engine/core/status.h"

// Keeps the audio channel's commands and data items on two free lists in the shared channel state,
// and links commands into doubly linked queues. Allocation makes an object that is on no list yet;
// releasing it puts it at the front of its free list, and the get calls take from that same end.
// Releasing a command also releases the data item it carries. No lock is taken here, so callers
// must keep these calls from overlapping.
int32_t AllocateDataItem(CamDataItem** out) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  *out = nullptr;
  CamChannel& c = Cam_channel();
  auto* buffer = new (std::nothrow) uint8_t[c.maxDataSize ? c.maxDataSize : 1];
  if (!buffer) {
    CAM_TRACE(kCamTraceError, "error locking/allocating PCM data storage");
    return CLIENT_ERROR_NO_MEMORY;
  }
  auto* item = new (std::nothrow) CamDataItem;
  if (!item) {
    delete[] buffer;
    CAM_TRACE(kCamTraceError, "error allocating list entry");
    return CLIENT_ERROR_NO_MEMORY;
  }
  item->buffer = buffer;
  *out = item;
  return 0;
}

void DeallocateDataItem(CamDataItem* item) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  if (!item) return;
  CamChannel& c = Cam_channel();
  // Only the head of the free list is unlinked, so the item must be either that head or on no
  // list. DeallocateAllDataItems relies on this step to move on to the next item.
  if (c.freeDataItems == item) c.freeDataItems = item->next;
  delete[] item->buffer;
  delete item;
}

void DeallocateAllDataItems() {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  CamChannel& c = Cam_channel();
  while (CamDataItem* item = c.freeDataItems) DeallocateDataItem(item);
  // Set once at the end because freeing a single item does not lower the count.
  c.freeDataItemCount = 0;
}

int32_t AllocateCommand(CamCommand** out) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  *out = new (std::nothrow) CamCommand;
  if (!*out) {
    CAM_TRACE(kCamTraceError, "error allocating storage for command");
    return CLIENT_ERROR_NO_MEMORY;
  }
  return 0;
}

void DeallocateCommand(CamCommand* command) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  if (!command) return;
  // A command owns the data item attached to it, so both go together and no credit is counted.
  if (command->dataItem) {
    CAM_TRACE(kCamTraceInfo, "warning - deleting a PCM data buffer");
    DeallocateDataItem(command->dataItem);
  }
  CamChannel& c = Cam_channel();
  if (c.freeCommands == command) c.freeCommands = command->next;
  delete command;
}

void DeallocateAllCommands() {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  CamChannel& c = Cam_channel();
  while (CamCommand* command = c.freeCommands) DeallocateCommand(command);
  c.freeCommandCount = 0;
}

// Takes the command released last. When the pool is empty the result is kCamPoolEmpty and *out is
// null.
int32_t GetFreeCommand(CamCommand** out) {
  CamChannel& c = Cam_channel();
  *out = c.freeCommands;
  if (!*out) {
    CAM_TRACE(kCamTracePool, "no free commands (%d)", int(c.freeCommandCount));
    return kCamPoolEmpty;
  }
  c.freeCommands = (*out)->next;
  (*out)->next = nullptr;
  --c.freeCommandCount;
  CAM_TRACE(kCamTracePool, "free commands = %d", int(c.freeCommandCount));
  return 0;
}

int32_t ReleaseCommand(CamCommand* command) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  CamChannel& c = Cam_channel();
  // A command carrying data earns two credits, one here and one for the data item in
  // ReleaseDataItem.
  ++c.pendingCommandCredits;
  if (command->dataItem) {
    ReleaseDataItem(command->dataItem);
    // Detached so that the command's next user, or DeallocateCommand, does not release or free the
    // same data item again.
    command->dataItem = nullptr;
  }
  command->previous = nullptr;
  command->next = c.freeCommands;
  c.freeCommands = command;
  ++c.freeCommandCount;
  CAM_TRACE(kCamTracePool, "free commands = %d", int(c.freeCommandCount));
  return 0;
}

int32_t GetFreeDataItem(CamDataItem** out) {
  CamChannel& c = Cam_channel();
  *out = c.freeDataItems;
  if (!*out) {
    CAM_TRACE(kCamTracePool, "no free data items (%d)", int(c.freeDataItemCount));
    return kCamPoolEmpty;
  }
  c.freeDataItems = (*out)->next;
  (*out)->next = nullptr;
  --c.freeDataItemCount;
  CAM_TRACE(kCamTracePool, "free audio data items = %d", int(c.freeDataItemCount));
  return 0;
}

int32_t ReleaseDataItem(CamDataItem* item) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  CamChannel& c = Cam_channel();
  item->next = c.freeDataItems;
  c.freeDataItems = item;
  ++c.pendingDataCredits;
  ++c.freeDataItemCount;
  CAM_TRACE(kCamTracePool, "free audio data items = %d", int(c.freeDataItemCount));
  return 0;
}

// Adds at the tail, for commands handled in order of arrival. The command must not be on another
// list, as its links are overwritten.
int32_t Queue_AppendCommand(CamQueue* queue, CamCommand* command) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  command->previous = queue->tail;
  command->next = nullptr;
  if (queue->tail)
    queue->tail->next = command;
  else
    queue->head = command;
  queue->tail = command;
  return 0;
}

// Adds at the head, so this command is the next one popped. With A and B queued, pushing C gives
// C, A, B.
int32_t Queue_PushCommand(CamQueue* queue, CamCommand* command) {
  CAM_TRACE(kCamTracePool, "===%s===", __func__);
  command->next = queue->head;
  command->previous = nullptr;
  if (queue->head)
    queue->head->previous = command;
  else
    queue->tail = command;
  queue->head = command;
  return 0;
}

int32_t Queue_PopCommand(CamQueue* queue, CamCommand** out) {
  CamCommand* head = queue->head;
  *out = head;
  if (!head) return kCamQueueEmpty;
  queue->head = head->next;
  if (queue->head)
    queue->head->previous = nullptr;
  else
    queue->tail = nullptr;
  // Cleared so the popped command keeps no pointers into the queue it left.
  head->next = head->previous = nullptr;
  return 0;
}
