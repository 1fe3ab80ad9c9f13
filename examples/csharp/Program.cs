// SPDX-License-Identifier: MIT
// Sends one command and flashes a firmware file, waiting for the device's
// answers on the library's thread:
//   mono velmo_example.exe firmware.hex      (Windows: velmo_example.exe ...)
// Exit codes: 0 done, 1 no connection, 2 a call refused, 3 no answer in
// time, 4 the device reported an error.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

namespace Velmo
{
    public static class Program
    {
        const ushort Hello = 0x0042;
        const ushort LastFirmwareBlock = 0x00C3;
        static readonly TimeSpan Patience = TimeSpan.FromSeconds(30);

        // Static, so that they outlive the connection: the library calls
        // them through pointers the garbage collector knows nothing of.
        static readonly VelmoUsb.ResponseCallback OnResponse = Answered;
        static readonly VelmoUsb.ErrorCallback OnError = Failed;

        static readonly object Lock = new object();
        static readonly List<byte[]> Answers = new List<byte[]>();
        static int ErrorCode;

        static void Answered(ushort command, byte ok, IntPtr frame, uint size)
        {
            var copy = new byte[size];
            Marshal.Copy(frame, copy, 0, (int)size);
            lock (Lock)
            {
                Answers.Add(copy);
                Monitor.PulseAll(Lock);
            }
        }

        static void Failed(int direction, int code)
        {
            lock (Lock)
            {
                ErrorCode = code;
                Monitor.PulseAll(Lock);
            }
        }

        static ushort CommandOf(byte[] frame)
        {
            return (ushort)(frame[6] | frame[7] << 8);
        }

        // Waits for an answer to command; null when none came in time.
        static byte[] AwaitAnswer(ushort command)
        {
            DateTime deadline = DateTime.UtcNow + Patience;
            lock (Lock)
            {
                for (;;)
                {
                    byte[] found = Answers.Find(frame => CommandOf(frame) == command);
                    TimeSpan left = deadline - DateTime.UtcNow;
                    if (found != null || ErrorCode != 0 || left <= TimeSpan.Zero)
                    {
                        return found;
                    }
                    Monitor.Wait(Lock, left);
                }
            }
        }

        static int Run(string firmwarePath)
        {
            byte[] hex = File.ReadAllBytes(firmwarePath);
            int created = VelmoUsb.CreateDevice(OnResponse, OnError);
            if (created != 0)
            {
                Console.Error.WriteLine("CreateDevice: {0}", created);
                return 1;
            }
            byte[] payload = { 1, 2, 3 };
            if (VelmoUsb.SendCommand(Hello, payload, (uint)payload.Length) != 0)
            {
                return 2;
            }
            byte[] answer = AwaitAnswer(Hello);
            if (answer == null)
            {
                return ErrorCode != 0 ? 4 : 3;
            }
            int data = answer.Length - VelmoUsb.FrameMinAnswerSize;
            Console.WriteLine("answer to 0x{0:X4}: status 0x{1:X2}, {2} data bytes", Hello,
                              answer[VelmoUsb.FrameStatusOffset], Math.Max(data, 0));

            int flashed = VelmoUsb.SetFirmware(hex, (uint)hex.Length);
            if (flashed != 0)
            {
                Console.Error.WriteLine("SetFirmware: {0}", flashed);
                return 2;
            }
            if (AwaitAnswer(LastFirmwareBlock) == null)
            {
                return ErrorCode != 0 ? 4 : 3;
            }
            lock (Lock)
            {
                Console.WriteLine("firmware: {0} blocks acknowledged",
                                  Answers.FindAll(frame => (CommandOf(frame) & 0xFFF0) == 0x00C0).Count);
            }
            return 0;
        }

        public static int Main(string[] args)
        {
            if (args.Length != 1)
            {
                Console.Error.WriteLine("usage: velmo_example FIRMWARE.hex");
                return 2;
            }
            try
            {
                return Run(args[0]);
            }
            finally
            {
                // Before the delegates may go: no callback comes after it.
                VelmoUsb.DestroyDevice();
                GC.KeepAlive(OnResponse);
                GC.KeepAlive(OnError);
            }
        }
    }
}
