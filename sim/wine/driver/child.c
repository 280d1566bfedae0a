/* A child device: the identity it reports to the PnP manager, its USB device interface, its
 * one-handle-at-a-time opening, and its removal. */
#include <initguid.h>

#include "vbus.h"

DEFINE_GUID(VBUS_GUID_DEVINTERFACE_USB_DEVICE, 0xa5dcbf10, 0x6530, 0x11d2, 0x90, 0x1f, 0x00, 0xc0,
            0x4f, 0xb9, 0x51, 0xed);

/* A MULTI_SZ of the given strings from paged pool, as IRP_MN_QUERY_ID wants. */
static WCHAR* multi_sz(const WCHAR* const* parts, int count) {
  SIZE_T chars = 1;
  WCHAR *text, *at;
  int i;

  for (i = 0; i < count; ++i) chars += wcslen(parts[i]) + 1;
  text = ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), VBUS_POOL_TAG);
  if (!text) return NULL;
  at = text;
  for (i = 0; i < count; ++i) {
    SIZE_T n = wcslen(parts[i]) + 1;
    RtlCopyMemory(at, parts[i], n * sizeof(WCHAR));
    at += n;
  }
  *at = 0;
  return text;
}

/* "USB\VID_0483&PID_xxxx" for the child's product, with an optional suffix. */
static void usb_id(const struct vbus_child* child, const WCHAR* suffix, WCHAR* out, SIZE_T size) {
  static const WCHAR head[] = L"USB\\VID_0483&PID_";
  static const WCHAR hex[] = L"0123456789ABCDEF";
  SIZE_T n = 0, i;
  for (i = 0; head[i] && n + 1 < size; ++i) out[n++] = head[i];
  for (i = 0; i < 4 && n + 1 < size; ++i) out[n++] = hex[(child->product_id >> (12 - 4 * i)) & 15];
  for (i = 0; suffix[i] && n + 1 < size; ++i) out[n++] = suffix[i];
  out[n] = 0;
}

static NTSTATUS query_id(struct vbus_child* child, IRP* irp) {
  WCHAR with_rev[40], plain[32];
  const WCHAR* hardware[] = {with_rev, plain};
  /* Vendor-specific class: nothing in the system claims it, so the raw PDO is used as is. */
  static const WCHAR* const compatible[] = {L"USB\\Class_FF&SubClass_00&Prot_00",
                                            L"USB\\Class_FF&SubClass_00", L"USB\\Class_FF"};
  const WCHAR* device_id = plain;
  const WCHAR* instance = child->serial_w;
  WCHAR* text;

  usb_id(child, L"&REV_0100", with_rev, 40);
  usb_id(child, L"", plain, 32);
  switch (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
      text = multi_sz(&device_id, 1);
      break;
    case BusQueryInstanceID:
      text = multi_sz(&instance, 1);
      break;
    case BusQueryHardwareIDs:
      text = multi_sz(hardware, 2);
      break;
    case BusQueryCompatibleIDs:
      text = multi_sz(compatible, 3);
      break;
    default:
      return irp->IoStatus.Status;
  }
  if (!text) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Information = (ULONG_PTR)text;
  return STATUS_SUCCESS;
}

static NTSTATUS query_capabilities(IRP* irp) {
  DEVICE_CAPABILITIES* caps =
      IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
  if (caps->Version != 1 || caps->Size < sizeof(*caps)) return STATUS_UNSUCCESSFUL;
  caps->RawDeviceOK = 1;
  caps->UniqueID = 1;
  caps->Removable = 1;
  caps->SurpriseRemovalOK = 1;
  caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
  caps->SystemWake = PowerSystemUnspecified;
  caps->DeviceWake = PowerDeviceUnspecified;
  return STATUS_SUCCESS;
}

static NTSTATUS start(struct vbus_child* child) {
  NTSTATUS status;
  if (!child->has_iface) {
    status = IoRegisterDeviceInterface(child->self, &VBUS_GUID_DEVINTERFACE_USB_DEVICE, NULL,
                                       &child->iface);
    if (!NT_SUCCESS(status)) return status;
    child->has_iface = TRUE;
  }
  return IoSetDeviceInterfaceState(&child->iface, TRUE);
}

/* The adapter is no longer usable: applications see the interface go and their requests end. */
static void take_down(struct vbus_child* child) {
  KIRQL irql;
  KeAcquireSpinLock(&vbus.lock, &irql);
  child->gone = TRUE;
  KeReleaseSpinLock(&vbus.lock, irql);
  if (child->has_iface) IoSetDeviceInterfaceState(&child->iface, FALSE);
  vbus_fail_child_requests(child);
}

void vbus_child_delete(struct vbus_child* child) {
  KIRQL irql;
  BOOLEAN keep;
  if (child->has_iface) {
    IoSetDeviceInterfaceState(&child->iface, FALSE);
    RtlFreeUnicodeString(&child->iface);
    child->has_iface = FALSE;
  }
  vbus_post_notice(VBUS_KIND_REMOVAL, child->serial);
  /* Wine fails every request on a deleted device's handles with access denied; kept until
   * their last close, the device fails them as a removed one does (vbus_forward). */
  KeAcquireSpinLock(&vbus.lock, &irql);
  keep = child->handles > 0;
  child->delete_pending = keep;
  KeReleaseSpinLock(&vbus.lock, irql);
  if (!keep) IoDeleteDevice(child->self);
}

NTSTATUS vbus_child_pnp(struct vbus_child* child, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;
  KIRQL irql;
  int i;

  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = start(child);
      vbus_wake(child, VBUS_WAIT_PLUG, status);
      break;
    case IRP_MN_QUERY_ID:
      status = query_id(child, irp);
      information = irp->IoStatus.Information;
      break;
    case IRP_MN_QUERY_CAPABILITIES:
      status = query_capabilities(irp);
      break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        DEVICE_RELATIONS* relations =
            ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), VBUS_POOL_TAG);
        if (!relations) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        ObReferenceObject(child->self);
        relations->Count = 1;
        relations->Objects[0] = child->self;
        information = (ULONG_PTR)relations;
        status = STATUS_SUCCESS;
      }
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      take_down(child);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE: {
      BOOLEAN unplugged;
      take_down(child);
      KeAcquireSpinLock(&vbus.lock, &irql);
      unplugged = !child->present;
      if (unplugged)
        for (i = 0; i < VBUS_MAX_CHILDREN; ++i)
          if (vbus.children[i] == child) vbus.children[i] = NULL;
      KeReleaseSpinLock(&vbus.lock, irql);
      vbus_complete(irp, STATUS_SUCCESS, 0);
      vbus_wake(child, VBUS_WAIT_PLUG, STATUS_NO_SUCH_DEVICE); /* removed before it started */
      /* A child still plugged in stays until the bus goes (which deletes it), as on Windows. */
      if (unplugged) {
        vbus_child_delete(child);
        vbus_wake(child, VBUS_WAIT_UNPLUG, STATUS_SUCCESS); /* the pointer is only a key now */
      }
      return STATUS_SUCCESS;
    }
  }
  return vbus_complete(irp, status, information);
}

/* The adapter serves one client. Wine 8.0 opens the handle whatever the create IRP returns, so
 * the requests of any other handle are refused too (vbus_forward). */
NTSTATUS vbus_child_create(struct vbus_child* child, IRP* irp) {
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;

  KeAcquireSpinLock(&vbus.lock, &irql);
  ++child->handles; /* Wine keeps the handle even when the create fails */
  if (child->gone)
    status = STATUS_DEVICE_NOT_CONNECTED;
  else if (child->owner && child->owner != file)
    status = STATUS_ACCESS_DENIED;
  else
    child->owner = file;
  KeReleaseSpinLock(&vbus.lock, irql);
  return vbus_complete(irp, status, 0);
}

NTSTATUS vbus_child_close(struct vbus_child* child, IRP* irp) {
  FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  KIRQL irql;
  BOOLEAN last;
  KeAcquireSpinLock(&vbus.lock, &irql);
  if (child->owner == file) child->owner = NULL;
  if (child->handles > 0) --child->handles;
  last = child->handles == 0 && child->delete_pending;
  KeReleaseSpinLock(&vbus.lock, irql);
  vbus_complete(irp, STATUS_SUCCESS, 0);
  if (last) IoDeleteDevice(child->self);
  return STATUS_SUCCESS;
}
