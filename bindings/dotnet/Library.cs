// Library.cs - what concerns the library as a whole: the device table, the build text and the
// trace switch.
using System;
using System.Text;
using Zorbelt.Native;

namespace Zorbelt
{
    public enum SlotState : byte
    {
        NotPresent = NativeMethods.DevNotExist,
        Closed = NativeMethods.DevExistUnopened,
        Open = NativeMethods.DevExistOpened,
    }

    /// <summary>One slot of the device table in use.</summary>
    public struct AdapterInfo
    {
        public byte Index { get; }
        public SlotState State { get; }
        /// <summary>Up to 8 characters; "----------" when the slot's path holds none.</summary>
        public string Serial { get; }

        public AdapterInfo(byte index, SlotState state, string serial)
        {
            Index = index;
            State = state;
            Serial = serial;
        }

        public override string ToString() => $"{Index} {State} {Serial}";
    }

    public static class Library
    {
        public const int SlotCount = 10;

        /// <summary>Every slot in use, in slot order. Reads the device table only: no request
        /// goes to any adapter.</summary>
        public static AdapterInfo[] Adapters()
        {
            var found = new System.Collections.Generic.List<AdapterInfo>();
            for (byte i = 0; i < SlotCount; ++i)
            {
                SlotState state = SlotOf(i, out string serial);
                if (state != SlotState.NotPresent) found.Add(new AdapterInfo(i, state, serial));
            }
            return found.ToArray();
        }

        /// <summary>The library's build text, e.g. "Zorbelt_DLL_V02;Jun  1 2017 10:29:22".</summary>
        public static string Version()
        {
            var text = new byte[NativeMethods.VersionSize + 1];
            if (NativeMethods.Zorbelt_GetVersion(NativeMethods.InvalidDeviceIndex, 0, text) != 1)
                throw LastError.Failure("Zorbelt_GetVersion");
            return TextUpToZero(text);
        }

        /// <summary>Switches this process's trace log, Zorbelt.log, on or off (it starts on).
        /// Keeps the hot-plug handler.</summary>
        public static void SetTrace(bool on) => HotPlugWatch.SetTrace(on);

        internal static SlotState SlotOf(byte index, out string serial)
        {
            var field = new byte[NativeMethods.SerialFieldSize];
            var state = (SlotState)NativeMethods.Zorbelt_GetSerialNo(index, field);
            // A serial shorter than 8 characters ends at the '#' that follows it in the path.
            serial = TextUpToZero(field);
            int hash = serial.IndexOf('#');
            if (hash >= 0) serial = serial.Substring(0, hash);
            return state;
        }

        internal static string TextUpToZero(byte[] field)
        {
            int n = Array.IndexOf(field, (byte)0);
            return Encoding.ASCII.GetString(field, 0, n < 0 ? field.Length : n);
        }
    }
}
