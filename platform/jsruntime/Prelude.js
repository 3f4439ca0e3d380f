// Runs before the bundle in the Node.js process that stands in for the UI runtime. It gives the
// bundle NativeModules.<Module>.<function>(...args) -> Promise and NativeEventEmitter, and talks
// to the native module host over file descriptor 3: one JSON message per line, each way.
//
// The process stays alive while a native call is pending or an event listener is registered
// (and until the module list has arrived); otherwise the channel does not hold it open, so a
// bundle that has finished its work ends the process, and its exit status is the app's.
'use strict';
(() => {
  const net = require('net');
  const vm = require('vm');
  const fs = require('fs');

  const source = process.argv[1];
  const channel = new net.Socket({ fd: 3, readable: true, writable: true });
  const pending = new Map();  // call id -> { resolve, reject }
  const listeners = new Map();  // module name -> Map(event name -> Set of entries)
  const moduleNameKey = Symbol('nativeModuleName');
  let nextId = 1;
  let listenerCount = 0;
  let started = false;

  function holdOpenWhileNeeded() {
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

  async function runBundle() {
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
        started = true;
        holdOpenWhileNeeded();
        // After the lines already received, and outside this handler, so that an error in the
        // bundle is reported as the bundle's own.
        setImmediate(() => {
          runBundle().catch((error) => {
            process.exitCode = 1;
            console.error(error);
          });
        });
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

  let buffered = '';
  channel.setEncoding('utf8');
  channel.on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      if (line.length > 0) receive(JSON.parse(line));
    }
  });
  // The app going away ends the channel: nothing is left to answer calls or send events, and a
  // runtime left running would be an orphan.
  channel.on('end', () => process.exit(1));
  channel.on('error', () => {});
  holdOpenWhileNeeded();
})();
