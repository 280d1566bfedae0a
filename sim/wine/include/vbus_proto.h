/* The contract between the virtual bus driver and the user-mode adapter host: control codes of the
 * bus's control device and the records they carry. Plain C, included by the kernel driver, the
 * host, the installer and the tests. */
#ifndef ZORBELT_SIM_WINE_VBUS_PROTO_H
#define ZORBELT_SIM_WINE_VBUS_PROTO_H

#include <stdint.h>

/* The control device: kernel name, its link, and the path user mode opens. */
#define VBUS_CONTROL_DEVICE_NAME L"\\Device\\ZorbeltVirtualBus"
#define VBUS_CONTROL_LINK_NAME L"\\DosDevices\\ZorbeltVirtualBus"
#define VBUS_CONTROL_PATH "\\\\.\\ZorbeltVirtualBus"

/* The service the installer creates, and the .sys it points at. */
#define VBUS_SERVICE_NAME "zorbelt_vbus"
#define VBUS_DRIVER_FILE "zorbelt_vbus.sys"
#define VBUS_ROOT_INSTANCE "ROOT\\ZORBELTVBUS\\0000"
#define VBUS_ROOT_HARDWARE_ID "root\\zorbeltvbus"

/* Children are USB devices of vendor 0483 and the product their plug names (8001 by default);
 * their instance ID is the serial. */
#define VBUS_VENDOR_ID 0x0483u
#define VBUS_PRODUCT_ID_ADAPTER 0x8001u

/* CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS), spelled out so that
 * user mode needs no driver headers. Functions from 0x800 are free for private use. */
#define VBUS_CTL(function) ((0x22u << 16) | ((uint32_t)(function) << 2))

/* in: vbus_plug (or just a vbus_serial, for product 0x8001). Creates a child with that serial and
 * ends once it has started; fails if one with the serial is present already. */
#define VBUS_IOCTL_PLUG VBUS_CTL(0x800)
/* in: vbus_serial. Reports the child gone, fails its pending requests, and ends once the PnP
 * manager has removed it. */
#define VBUS_IOCTL_UNPLUG VBUS_CTL(0x801)
/* out: vbus_request and the data that follows. The host keeps some of these pending; the bus
 * completes one per forwarded request or notice. */
#define VBUS_IOCTL_NEXT VBUS_CTL(0x802)
/* in: vbus_reply and its data. Answers (or partly fills) a forwarded request. */
#define VBUS_IOCTL_COMPLETE VBUS_CTL(0x803)
/* in: vbus_fetch; out: input bytes of a forwarded request from the given offset, for inputs
 * longer than what fitted behind the vbus_request. */
#define VBUS_IOCTL_FETCH VBUS_CTL(0x804)

/* Serial numbers: 1 to 31 characters of [A-Za-z0-9_.-], NUL-terminated. Wine lower-cases the
 * serial in the device path, so tests should plug upper-case serials and compare without case. */
#define VBUS_SERIAL_SIZE 32
#define VBUS_MAX_CHILDREN 32

struct vbus_serial {
  char text[VBUS_SERIAL_SIZE];
};

struct vbus_plug {
  char text[VBUS_SERIAL_SIZE];
  uint32_t product_id; /* USB\VID_0483&PID_xxxx; 0 stands for 0x8001 */
  uint32_t reserved;
};

enum vbus_kind {
  VBUS_KIND_WRITE = 1,   /* IRP_MJ_WRITE: in_length bytes from the requester */
  VBUS_KIND_READ = 2,    /* IRP_MJ_READ: the requester takes up to out_length bytes */
  VBUS_KIND_CONTROL = 3, /* IRP_MJ_DEVICE_CONTROL with code, in_length and out_length */
  VBUS_KIND_CANCEL = 4,  /* the requester cancelled request id: end it with a reply, as
                            VBUS_STATUS_CANCELLED or, like a late device, normally */
  VBUS_KIND_ARRIVAL = 5, /* a child with this serial was plugged; id is 0 */
  VBUS_KIND_REMOVAL = 6, /* the child with this serial is gone; id is 0 */
  VBUS_KIND_ABORTED = 7, /* the bus ended request id itself (its child went, or the host's
                            handle closed); no reply is wanted */
};

/* Completed NEXT: this header, then data_length bytes of input (WRITE and CONTROL). */
struct vbus_request {
  uint64_t id;          /* names the request in COMPLETE, FETCH and CANCEL; never 0 */
  uint32_t kind;        /* enum vbus_kind */
  uint32_t code;        /* control code of a CONTROL request, else 0 */
  uint32_t in_length;   /* input bytes the requester gave in total */
  uint32_t out_length;  /* bytes the requester can receive */
  uint32_t data_length; /* input bytes that follow this header; the rest through FETCH */
  /* 1, 2, 3... per open handle of the control device, in the order the bus filled its NEXT
   * requests: a host with several pending handles them in this order. */
  uint32_t sequence;
  char serial[VBUS_SERIAL_SIZE]; /* the child the request concerns */
};

#define VBUS_REPLY_PARTIAL 1u /* data only; the request stays pending for a later reply */

/* COMPLETE: this header, then data_length bytes that go to offset in the requester's buffer
 * (READ and CONTROL). The requester sees status and, unless PARTIAL, information as its byte
 * count (capped at its buffer size when it gave a buffer). */
struct vbus_reply {
  uint64_t id;
  int32_t status; /* NTSTATUS, e.g. VBUS_STATUS_SUCCESS */
  uint32_t information;
  uint32_t offset;
  uint32_t data_length;
  uint32_t flags; /* VBUS_REPLY_* */
  uint32_t reserved;
};

struct vbus_fetch {
  uint64_t id;
  uint32_t offset;
  uint32_t reserved;
};

/* The NTSTATUS values the host answers with, named here so user mode needs no ntstatus.h. */
#define VBUS_STATUS_SUCCESS ((int32_t)0x00000000)
#define VBUS_STATUS_UNSUCCESSFUL ((int32_t)0xC0000001)
#define VBUS_STATUS_INVALID_DEVICE_REQUEST ((int32_t)0xC0000010)
#define VBUS_STATUS_CANCELLED ((int32_t)0xC0000120)
#define VBUS_STATUS_DEVICE_NOT_CONNECTED ((int32_t)0xC000009D)
#define VBUS_STATUS_IO_TIMEOUT ((int32_t)0xC00000B5)

#endif
