// Preact with htm: the page's one UI library, loaded from the vendor folder.
import { h, render, Component, Fragment, createRef } from '../vendor/preact.js';
import { useState, useEffect, useLayoutEffect, useRef, useCallback, useMemo } from '../vendor/preact-hooks.js';
import htm from '../vendor/htm.js';

export const html = htm.bind(h);
export {
    h,
    render,
    Component,
    Fragment,
    createRef,
    useState,
    useEffect,
    useLayoutEffect,
    useRef,
    useCallback,
    useMemo,
};
