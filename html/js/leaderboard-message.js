// Decodes the writer's binary live-leaderboard message (WebSocket /live):
// little-endian, no padding, texts without terminator.
//   header: kind 10 (u8), broadcast interval ms (i32), subscribers (i32),
//           session id (i64), elapsed ms (i32), session minutes (u16),
//           race (u8), start grip (f32), current grip (f32), row count (u8)
//   row:    team id (u32), user id (u32), car id (u16), status (u8: connection
//           bits 7-5, track bits 4-1, finished bit 0), laps (u16), valid laps
//           (u16), spline position, x, z (f32 each), speed << 6 | gear (u16),
//           rpm (u16), tyre (u8 length + bytes), best lap sectors 1-3 (i32),
//           current lap sectors 1-3 (i32), marks (u8: sector flags << 2 |
//           lap flag), last lap ms, gap, interval (i32), position change (i8)
//   then a feed count (u8) and per entry: type (u8), time µs (u64), detail
//   (u16 length + JSON text)
'use strict';

const LeaderboardMessage = (() => {
    const KIND = 10;
    const CONNECTION = ['connected', 'loading', 'disconnected'];
    const TRACK = { 0: 'on track', 1: 'off track', 3: 'pit lane' };
    const FEED = {
        0: 'Collision with a car', 1: 'Collision with the environment', 2: 'Driver loaded', 3: 'Driver left',
        4: 'Stint best lap', 5: 'Session best lap', 6: 'Driver swap', 7: 'Chat', 11: 'Pit entry', 12: 'Pit exit',
        15: 'Back to the pits', 16: 'Tyre change',
    };

    class Reader {
        constructor(buffer) {
            this.view = new DataView(buffer);
            this.offset = 0;
            this.utf8 = new TextDecoder('utf-8');
        }
        take(size) {
            if (this.offset + size > this.view.byteLength) {
                throw new Error(`leaderboard message cut short at byte ${this.offset}`);
            }
            const at = this.offset;
            this.offset += size;
            return at;
        }
        u8() { return this.view.getUint8(this.take(1)); }
        i8() { return this.view.getInt8(this.take(1)); }
        u16() { return this.view.getUint16(this.take(2), true); }
        i32() { return this.view.getInt32(this.take(4), true); }
        u32() { return this.view.getUint32(this.take(4), true); }
        f32() { return this.view.getFloat32(this.take(4), true); }
        i64() { return Number(this.view.getBigInt64(this.take(8), true)); }
        u64() { return Number(this.view.getBigUint64(this.take(8), true)); }
        text(length) {
            const at = this.take(length);
            return this.utf8.decode(new Uint8Array(this.view.buffer, this.view.byteOffset + at, length));
        }
    }

    function row(r) {
        const entry = { teamId: r.u32(), userId: r.u32(), carId: r.u16() };
        const status = r.u8();
        entry.connection = CONNECTION[status >> 5] || 'unknown';
        entry.track = TRACK[(status >> 1) & 0x0f] || 'unknown';
        entry.finished = (status & 1) === 1;
        entry.laps = r.u16();
        entry.validLaps = r.u16();
        entry.nsp = r.f32();
        entry.x = r.f32();
        entry.z = r.f32();
        const speedGear = r.u16();
        entry.speed = speedGear >> 6;
        entry.gear = speedGear & 0x3f;
        entry.rpm = r.u16();
        entry.tyre = r.text(r.u8());
        entry.bestSectors = [r.i32(), r.i32(), r.i32()];
        entry.currentSectors = [r.i32(), r.i32(), r.i32()];
        const marks = r.u8();
        // Per sector: session best, else personal best (two bits each, sector 1 highest).
        entry.sectorMarks = [0, 1, 2].map((s) => {
            const bits = (marks >> (6 - 2 * s)) & 3;
            return bits & 2 ? 'session-best' : bits & 1 ? 'personal-best' : '';
        });
        entry.lapMark = ['', 'personal-best', 'session-best', 'not-clean'][marks & 3];
        entry.lastLap = r.i32();
        entry.gap = r.i32();
        entry.interval = r.i32();
        entry.positionChange = r.i8();
        return entry;
    }

    function feed(r) {
        const entry = { type: r.u8(), time: r.u64() };
        const text = r.text(r.u16());
        entry.label = FEED[entry.type] || `Entry ${entry.type}`;
        try {
            entry.detail = JSON.parse(text);
        } catch (e) {
            entry.detail = { text };
        }
        return entry;
    }

    function decode(buffer) {
        const r = new Reader(buffer);
        const kind = r.u8();
        if (kind !== KIND) throw new Error(`not a leaderboard message (kind ${kind})`);
        const message = {
            intervalMs: r.i32(), subscribers: r.i32(), sessionId: r.i64(), elapsedMs: r.i32(),
            sessionMinutes: r.u16(), race: r.u8() === 1, startGrip: r.f32(), currentGrip: r.f32(),
        };
        const rows = r.u8();
        message.rows = Array.from({ length: rows }, () => row(r));
        const feeds = r.u8();
        message.feed = Array.from({ length: feeds }, () => feed(r));
        if (r.offset !== buffer.byteLength) {
            throw new Error(`leaderboard message has ${buffer.byteLength - r.offset} bytes too many`);
        }
        return message;
    }

    return { decode };
})();
