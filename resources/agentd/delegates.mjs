// The delegate requests this daemon issued: a session asking for another session (its child) as its
// delegate. The relay answers a request with a grant naming the child and the request's nonce; only a
// grant that matches a request issued here takes effect, and only once. Nonces are compared in
// constant time, so a guessed nonce learns nothing from how long the answer took.
import { randomUUID, timingSafeEqual } from 'node:crypto';

function sameText(a, b) {
  const left = Buffer.from(a);
  const right = Buffer.from(b);
  return left.length === right.length && timingSafeEqual(left, right);
}

export class DelegateRequests {
  #issued = []; // { requester, child, nonce }

  // The nonce of a new request; the agent's "delegate_requested" event carries it to the relay.
  issue(requester, child) {
    const nonce = randomUUID();
    this.#issued.push({ requester, child, nonce });
    return nonce;
  }

  // The requester of the request for this child and nonce, which is used up; undefined when none was
  // issued. Every request is compared, matching or not.
  take(child, nonce) {
    let found = -1;
    this.#issued.forEach((request, index) => {
      const matches = sameText(request.nonce, nonce) && request.child === child;
      if (matches && found < 0) found = index;
    });
    if (found < 0) return undefined;
    return this.#issued.splice(found, 1)[0].requester;
  }
}
