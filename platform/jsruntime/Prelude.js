// Runs before the bundle in the Node.js process that stands in for the UI runtime. It gives the
// bundle NativeModules.<Module>.<function>(...args) -> Promise and NativeEventEmitter, and talks
// to the native module host over file descriptor 3: one JSON message per line, each way. The
// first message from the host, "init", names the modules and the bundle (a file path or an http
// address), so the process can be started before the app knows either.
//
// The bundle's start is what the app waits for, so the prelude does no more before it than it
// must: it reads "init" with plain blocking reads, runs the bundle, and only then opens the
// channel as a stream (loading 'net' takes a while), unless the bundle needs it sooner.
//
// The process stays alive while a native call is pending or an event listener is registered
// (and until the module list has arrived); otherwise the channel does not hold it open, so a
// bundle that has finished its work ends the process, and its exit status is the app's.
'use strict';
(() => {
  const vm = require('vm');
  const fs = require('fs');

  const kChannelFd = 3;
  let channel = null;  // the stream on kChannelFd, once opened
  const pending = new Map();  // call id -> { resolve, reject }
  const listeners = new Map();  // module name -> Map(event name -> Set of entries)
  const moduleNameKey = Symbol('nativeModuleName');
  let nextId = 1;
  let listenerCount = 0;
  let started = false;
  let bundleSource = null;  // from "init", until the bundle is started

  function holdOpenWhileNeeded() {
    if (!channel) return;
    if (!started || pending.size > 0 || listenerCount > 0) {
      channel.ref();
    } else {
      channel.unref();
    }
  }

  // What the native side refuses (RuntimeInstance: kMaxMessageBytes, kMaxNestingDepth), refused
  // here first so that the call's promise settles with the reason.
  const kMaxMessageBytes = 4 * 1024 * 1024;
  const kMaxNestingDepth = 256;
  const kInvalidArgumentsCode = 'E_INVALID_ARGUMENTS';
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

  class BridgeRefusal extends Error {}

  // Replaces nothing; refuses text that is not Unicode, which the native side cannot read.
  function refuseLoneSurrogates(key, value) {
    if (loneSurrogate.test(key) || (typeof value === 'string' && loneSurrogate.test(value))) {
      throw new BridgeRefusal('a string holds a lone surrogate, which is not Unicode text');
    }
    return value;
  }

  // Counts as the native side does: brackets outside strings.
  function nestsTooDeeply(line) {
    let depth = 0;
    let inString = false;
    for (let i = 0; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (inString) {
        if (c === 0x5c) i++;  // a backslash escapes the next character
        else if (c === 0x22) inString = false;
      } else if (c === 0x22) {
        inString = true;
      } else if (c === 0x5b || c === 0x7b) {
        if (++depth > kMaxNestingDepth) return true;
      } else if (c === 0x5d || c === 0x7d) {
        depth--;
      }
    }
    return false;
  }

  function bridgeError(reason) {
    const error = new Error('The call cannot cross the bridge: ' + reason);
    error.code = kInvalidArgumentsCode;
    return error;
  }

  function callNative(moduleName, functionName, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let line;
      try {
        line = JSON.stringify({ type: 'call', id, module: moduleName, function: functionName, args },
          refuseLoneSurrogates);
      } catch (error) {
        // A BigInt or a cycle cannot cross the bridge either.
        reject(error instanceof BridgeRefusal ? bridgeError(error.message) : error);
        return;
      }
      if (Buffer.byteLength(line, 'utf8') > kMaxMessageBytes) {
        reject(bridgeError('it is longer than ' + kMaxMessageBytes + ' bytes'));
        return;
      }
      if (nestsTooDeeply(line)) {
        reject(bridgeError('it nests deeper than ' + kMaxNestingDepth + ' levels'));
        return;
      }
      openChannel();
      pending.set(id, { resolve, reject });
      holdOpenWhileNeeded();
      channel.write(line + '\n');
    });
  }

  class NativeEventEmitter {
    constructor(nativeModule) {
      const moduleName = nativeModule && nativeModule[moduleNameKey];
      if (typeof moduleName !== 'string') {
        throw new TypeError('NativeEventEmitter needs a native module');
      }
      this.moduleName = moduleName;
    }

    addListener(eventName, listener) {
      if (typeof listener !== 'function') throw new TypeError('listener must be a function');
      let byEvent = listeners.get(this.moduleName);
      if (!byEvent) listeners.set(this.moduleName, (byEvent = new Map()));
      let entries = byEvent.get(eventName);
      if (!entries) byEvent.set(eventName, (entries = new Set()));
      const entry = { listener };
      entries.add(entry);
      openChannel();
      listenerCount++;
      holdOpenWhileNeeded();
      let removed = false;
      return {
        remove() {
          if (removed) return;
          removed = true;
          entries.delete(entry);
          listenerCount--;
          holdOpenWhileNeeded();
        },
      };
    }
  }

  function installModules(modules) {
    const nativeModules = {};
    for (const description of modules) {
      const module = {};
      Object.defineProperty(module, moduleNameKey, { value: description.name });
      for (const functionName of description.functions) {
        module[functionName] = (...args) => callNative(description.name, functionName, args);
      }
      nativeModules[description.name] = Object.freeze(module);
    }
    globalThis.NativeModules = Object.freeze(nativeModules);
    globalThis.NativeEventEmitter = NativeEventEmitter;
  }

  async function runBundle(source) {
    let code;
    if (/^https?:\/\//.test(source)) {
      const response = await fetch(source);
      if (!response.ok) throw new Error('Could not load the bundle from ' + source + ': HTTP ' + response.status);
      code = await response.text();
    } else {
      code = fs.readFileSync(source, 'utf8');
    }
    vm.runInThisContext(code, { filename: source });
  }

  function settle(message) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    holdOpenWhileNeeded();
    if (message.type === 'resolve') {
      call.resolve(message.value);
    } else {
      const error = new Error(message.message);
      error.code = message.code;
      call.reject(error);
    }
  }

  function receive(message) {
    switch (message.type) {
      case 'init':
        if (started) return;
        installModules(message.modules);
        // Where the bundle finds its own path, as if it had been given to node.
        process.argv[1] = message.source;
        started = true;
        bundleSource = message.source;
        holdOpenWhileNeeded();
        return;
      case 'resolve':
      case 'reject':
        settle(message);
        return;
      case 'event': {
        const entries = listeners.get(message.module)?.get(message.name);
        if (!entries) return;
        for (const entry of [...entries]) {
          if (entries.has(entry)) entry.listener(message.body);
        }
        return;
      }
    }
  }

  // Started after the lines already received, and outside any handler, so that an error in the
  // bundle is reported as the bundle's own.
  function startBundle() {
    if (bundleSource === null) return;
    const source = bundleSource;
    bundleSource = null;
    runBundle(source).catch((error) => {
      process.exitCode = 1;
      console.error(error);
    });
  }

  // Lines are split as bytes and decoded whole, so a character cut between two reads survives.
  let partial = [];  // the bytes of the line being received
  function receiveBytes(bytes) {
    let start = 0;
    let end;
    while ((end = bytes.indexOf(0x0a, start)) >= 0) {
      partial.push(bytes.subarray(start, end));
      const line = Buffer.concat(partial).toString('utf8');
      partial = [];
      start = end + 1;
      if (line.length > 0) receive(JSON.parse(line));
    }
    if (start < bytes.length) partial.push(bytes.subarray(start));
  }

  function openChannel() {
    if (channel) return;
    const net = require('net');
    channel = new net.Socket({ fd: kChannelFd, readable: true, writable: true });
    channel.on('data', (chunk) => {
      receiveBytes(chunk);
      if (bundleSource !== null) setImmediate(startBundle);
    });
    // The app going away ends the channel: nothing is left to answer calls or send events, and a
    // runtime left running would be an orphan. However the channel learns it (the end of its
    // input, a failed write such as EPIPE, or its closing), the runtime ends.
    const appGone = () => process.exit(1);
    channel.on('end', appGone);
    channel.on('error', appGone);
    channel.on('close', appGone);
    holdOpenWhileNeeded();
  }

  // Returns false when the channel cannot be read while blocking; "init" then comes by the stream.
  function readInit() {
    const chunk = Buffer.allocUnsafe(64 * 1024);
    while (!started) {
      let count;
      try {
        count = fs.readSync(kChannelFd, chunk);
      } catch (error) {
        if (error.code === 'EINTR') continue;
        if (error.code === 'EAGAIN') return false;
        throw error;
      }
      if (count === 0) process.exit(1);  // the app went before saying what to run
      receiveBytes(Buffer.from(chunk.subarray(0, count)));
    }
    return true;
  }

  if (readInit()) startBundle();
  openChannel();
})();
